#pragma once

#include "VXR/GraphSystem/EdgeID.hpp"
#include "VXR/Network/PacketHeader.hpp"
#include "VXR/Network/Protocol.hpp"
#include "VXR/Network/StreamConnection.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace VXR::PluginSystem::Library {

class ClientHost;

// The client's side of the daemon protocol: the daemon's graph, and the subscriptions that
// decide which edges' data the client takes.
class SubscriptionClient {
public:
    explicit SubscriptionClient(ClientHost& host) : m_Host(host) {}

    void SetConnection(const std::shared_ptr<Network::StreamConnection>& connection);

    // Core context thread.
    void OnMessage(Network::StreamConnection& connection, const Network::PacketHeader& header,
        std::vector<std::byte> body);
    void OnClosed(Network::StreamConnection& connection);

    // Not on the core context thread, which delivers the answers.
    bool WaitForGraph(std::chrono::milliseconds timeout);
    std::optional<std::uint32_t> Subscribe(const GraphSystem::EdgeID& edge, std::chrono::milliseconds timeout);
    bool Unsubscribe(std::uint32_t subscription);

private:
    void HandleGraph(Network::StreamConnection& connection, const std::vector<std::byte>& body);
    void HandleSubscribed(Network::StreamConnection& connection, const std::vector<std::byte>& body);
    void HandleUnsubscribed(Network::StreamConnection& connection, const std::vector<std::byte>& body);
    // Logs why and closes the connection.
    void Refuse(Network::StreamConnection& connection, const std::string& why);
    bool Send(Network::Protocol::MessageType type, const void* body, std::size_t size);
    // The client's caches drop the edges; on the core context.
    void EdgesUnsubscribed(std::vector<GraphSystem::EdgeID> edges);
    // Subscriptions of edges the predicate picks go; their edges when they were the last ones.
    template <typename TPredicate>
    std::vector<GraphSystem::EdgeID> DropSubscriptions(TPredicate&& drop);

    ClientHost& m_Host;
    std::mutex m_Mutex;
    std::condition_variable m_GraphArrived;
    bool m_HasGraph = false;
    bool m_Disconnected = false;
    std::weak_ptr<Network::StreamConnection> m_Connection;
    std::uint32_t m_NextRequest = 1;
    std::unordered_map<std::uint32_t, std::promise<std::optional<std::uint32_t>>> m_Pending;
    std::unordered_map<std::uint32_t, GraphSystem::EdgeID> m_Subscriptions;
};

} // namespace VXR::PluginSystem::Library
