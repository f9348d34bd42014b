/*
 * Opens, tracks and closes the client's connections over Unix domain sockets. Adopt and Connect
 * both end in Start, which lists the connection and then starts it. When it closes, its callback
 * takes it off the list and tells the closed handler. One mutex guards the list and both handlers,
 * and callbacks into other code run outside it.
 */
#include "VXR/Network/Library/ConnectionManager.hpp"

#include <algorithm>

namespace VXR::Network {

ConnectionManagerBase::~ConnectionManagerBase() = default;

namespace Library {

ConnectionManager::~ConnectionManager()
{
    // Closed connections no longer read, so nothing reaches this manager's packet types after it.
    CloseAll();
}

std::shared_ptr<StreamConnection> ConnectionManager::Adopt(int fd)
{
    StreamConnection::Socket socket(GetCoreContext().GetIOContext());
    socket.assign(boost::asio::local::stream_protocol(), fd);
    return Start(std::move(socket));
}

std::shared_ptr<StreamConnection> ConnectionManager::Connect(const std::string& path)
{
    StreamConnection::Socket socket(GetCoreContext().GetIOContext());
    socket.connect(boost::asio::local::stream_protocol::endpoint(path));
    return Start(std::move(socket));
}

std::shared_ptr<StreamConnection> ConnectionManager::Start(StreamConnection::Socket socket)
{
    // Held weakly, so a connection that closes after the manager is gone finds no list and does
    // nothing.
    auto onClosed = [weakConnections = std::weak_ptr(m_Connections)](StreamConnection& closed) {
        if (const auto connections = weakConnections.lock()) {
            StreamConnection::ClosedCallback tell;
            {
                std::lock_guard lock(connections->mutex);
                std::erase_if(connections->list, [&closed](const auto& c) { return c.get() == &closed; });
                // Copied under the lock and called after it, so the handler may use this manager
                // without deadlocking. Being read at close time, a handler set later also serves
                // existing connections.
                tell = connections->onClosed;
            }
            if (tell) {
                tell(closed);
            }
        }
    };
    std::shared_ptr<StreamConnection> connection;
    {
        std::lock_guard lock(m_Connections->mutex);
        connection = std::make_shared<StreamConnection>(
            GetPacketManager(), std::move(socket), m_PacketBytesInUse, m_Connections->onMessage, onClosed);
        m_Connections->list.push_back(connection);
    }
    // Started once it is listed and the lock is free: a connection that closes at once must find
    // its entry to remove, and its callback takes the same mutex.
    connection->Start();
    return connection;
}

void ConnectionManager::CloseAll()
{
    std::vector<std::shared_ptr<StreamConnection>> connections;
    {
        std::lock_guard lock(m_Connections->mutex);
        // Closing works on a copy, because the closed callback locks the mutex and erases from the
        // list this loop would otherwise be walking.
        connections = m_Connections->list;
    }
    for (const auto& connection : connections) {
        connection->Close();
    }
}

void ConnectionManager::SetMessageHandler(StreamConnection::MessageCallback onMessage)
{
    std::lock_guard lock(m_Connections->mutex);
    m_Connections->onMessage = std::move(onMessage);
}

void ConnectionManager::SetClosedHandler(StreamConnection::ClosedCallback onClosed)
{
    std::lock_guard lock(m_Connections->mutex);
    m_Connections->onClosed = std::move(onClosed);
}

std::size_t ConnectionManager::GetConnectionCount() const
{
    std::lock_guard lock(m_Connections->mutex);
    return m_Connections->list.size();
}

} // namespace Library
} // namespace VXR::Network
