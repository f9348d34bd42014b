#pragma once

#include "VXR/GraphSystem/EdgeID.hpp"
#include "VXR/Network/ConnectionID.hpp"
#include "VXR/Network/PacketHeader.hpp"
#include "VXR/Network/Protocol.hpp"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <string>
#include <vector>

namespace VXR::PluginSystem::Service {

class ServiceHost;

// The daemon's side of the client protocol: graph requests, subscriptions, and what follows
// when an edge loses its last subscription. Core context thread only.
class SubscriptionService {
public:
    explicit SubscriptionService(ServiceHost& host) : m_Host(host) {}

    void OnMessage(Network::ConnectionID connection, const Network::PacketHeader& header, std::vector<std::byte> body);
    void OnRemoved(Network::ConnectionID connection);
    // After a new graph: the subscriptions of vanished edges go, every client gets the graph.
    void OnGraphUpdated();

private:
    void HandleGraphRequest(Network::ConnectionID connection, const std::vector<std::byte>& body);
    void HandleSubscribe(Network::ConnectionID connection, const std::vector<std::byte>& body);
    void HandleUnsubscribe(Network::ConnectionID connection, const std::vector<std::byte>& body);
    void EdgesUnsubscribed(const std::vector<GraphSystem::EdgeID>& edges);
    // Logs why and closes the connection; the daemon goes on serving everyone else.
    void Refuse(Network::ConnectionID connection, const std::string& why);
    bool Send(Network::ConnectionID connection, Network::Protocol::MessageType type, const void* body,
        std::size_t size);
    std::vector<std::byte> MakeGraphMessage() const;

    ServiceHost& m_Host;
    // The generation of the graph each client was sent last.
    std::unordered_map<Network::ConnectionID, std::uint64_t> m_GraphSent;
};

} // namespace VXR::PluginSystem::Service
