#pragma once

#include "VXR/Export.hpp"
#include "VXR/Network/ConnectionManagerBase.hpp"
#include "VXR/Network/StreamConnection.hpp"
#include "VXR/SubscriptionSystem/Library/SubscribedEdges.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace VXR::Network::Library {

// The client's connections to the daemon.
class VXR_EXPORT ConnectionManager : public ConnectionManagerBase {
public:
    using ConnectionManagerBase::ConnectionManagerBase;
    ~ConnectionManager() override;

    // Takes over a connected Unix stream socket and starts reading from it.
    std::shared_ptr<StreamConnection> Adopt(int fd);
    // Connects to the daemon's socket; throws boost::system::system_error when it cannot.
    std::shared_ptr<StreamConnection> Connect(const std::string& path);
    void CloseAll();

    // Protocol messages of the connections made afterwards go to the handler, on the core context;
    // without one they are refused.
    void SetMessageHandler(StreamConnection::MessageCallback onMessage);
    // Told, on the core context, of every connection that has closed.
    void SetClosedHandler(StreamConnection::ClosedCallback onClosed);

    std::size_t GetConnectionCount() const;
    // What this client has subscribed to; the transform type handlers take only these edges' data.
    SubscriptionSystem::Library::SubscribedEdges& GetSubscribedEdges() { return m_SubscribedEdges; }
    // Bytes of received packets that are still held by someone.
    std::uint64_t GetPacketBytesInUse() const { return m_PacketBytesInUse->load(); }

private:
    std::shared_ptr<StreamConnection> Start(StreamConnection::Socket socket);

    // Shared with the connections' close callbacks, which may run after the manager is gone.
    struct Connections {
        std::mutex mutex;
        std::vector<std::shared_ptr<StreamConnection>> list;
        StreamConnection::MessageCallback onMessage;
        StreamConnection::ClosedCallback onClosed;
    };

    SubscriptionSystem::Library::SubscribedEdges m_SubscribedEdges;
    std::shared_ptr<Connections> m_Connections = std::make_shared<Connections>();
    // Shared with the release callbacks, which may run after the manager is gone.
    std::shared_ptr<std::atomic<std::uint64_t>> m_PacketBytesInUse = std::make_shared<std::atomic<std::uint64_t>>(0);
};

} // namespace VXR::Network::Library
