#pragma once

#include "VXR/Export.hpp"
#include "VXR/Network/ConnectionID.hpp"
#include "VXR/Network/ConnectionManagerBase.hpp"
#include "VXR/Network/PacketHeader.hpp"
#include "VXR/Network/SocketConnection.hpp"

#include <boost/asio/local/stream_protocol.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace VXR::Network::Service {

// The daemon's client connections. The table changes only on the core context thread, under the
// exclusive side of the mutex; senders read it under the shared side.
class VXR_EXPORT ConnectionManager : public ConnectionManagerBase {
public:
    using ConnectionTable = std::unordered_map<ConnectionID, std::shared_ptr<SocketConnection>>;
    // A protocol message of a connection, on the core context thread.
    using MessageHandler = std::function<void(ConnectionID, const PacketHeader&, std::vector<std::byte>)>;
    // A connection has left the table, on the core context thread.
    using RemovedHandler = std::function<void(ConnectionID)>;

    static constexpr std::size_t kMaxConnections = 255;

    ConnectionManager(Core::CoreContextProvider& core, EventSystem::EventManager& events);
    ~ConnectionManager() override;

    void SetHandlers(MessageHandler onMessage, RemovedHandler onRemoved);

    // Accepts clients on a Unix stream socket at the path (replacing a stale socket file).
    void Listen(const std::string& path);
    // Takes over a connected Unix stream socket; none (and the descriptor closed) when the table is full.
    std::optional<ConnectionID> Adopt(int fd);
    // Closes the connection and drops it from the table; core context thread.
    void Remove(ConnectionID id);
    void CloseAll();

    std::shared_mutex& GetMutex() const { return m_Mutex; }
    // Read under the shared side of GetMutex().
    const ConnectionTable& GetConnections() const { return m_Connections; }
    std::shared_ptr<SocketConnection> Find(ConnectionID id) const;
    std::size_t GetConnectionCount() const;

private:
    // Core context thread.
    std::optional<ConnectionID> AdoptSocket(StreamConnection::Socket socket);

    mutable std::shared_mutex m_Mutex;
    ConnectionTable m_Connections;
    struct State;
    std::shared_ptr<State> m_State;
};

} // namespace VXR::Network::Service
