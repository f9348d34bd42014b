/*
 * Takes in clients on a Unix domain socket, numbers them and keeps the table of live connections.
 * Sockets from the accept loop and from Adopt both end in AdoptSocket, which wires the callbacks,
 * fills the table and starts the connection. Callbacks come back through the shared State, whose
 * owner pointer the destructor clears. Outside the destructor the table changes on the core
 * context thread under m_Mutex, and other threads read it under the shared lock. Remove called
 * elsewhere is therefore queued to that thread.
 */
#include "VXR/Network/Service/ConnectionManager.hpp"

#include "Common/Assert.hpp"
#include "Common/Log/Log.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace VXR::Network::Service {

using Protocol = boost::asio::local::stream_protocol;

// What the connections' callbacks reach the manager through. They may run after the manager is
// gone, or while another thread destroys it: they hold the mutex while they use the manager.
struct ConnectionManager::State {
    explicit State(boost::asio::io_context& io) : executor(io.get_executor()), retry(io) {}

    // Recursive: the handlers run under it and may call back into the manager.
    std::recursive_mutex mutex;
    // Null once the manager's destructor has begun. Callbacks test it under the mutex before they
    // touch the manager.
    ConnectionManager* owner = nullptr;
    MessageHandler onMessage;
    RemovedHandler onRemoved;
    boost::asio::io_context::executor_type executor;
    std::unique_ptr<Protocol::acceptor> acceptor;
    boost::asio::steady_timer retry;
    std::string path;

    static void Accept(const std::shared_ptr<State>& state);

    // Runs the action with the manager under the mutex, unless the manager is gone.
    template <typename TAction>
    static void WithOwner(const std::weak_ptr<State>& weak, TAction&& action)
    {
        // Declared before the lock, so the state and the mutex inside it live until the lock has
        // been released.
        const auto state = weak.lock();
        if (!state) {
            return;
        }
        const std::lock_guard lock(state->mutex);
        if (state->owner != nullptr) {
            action(*state, *state->owner);
        }
    }

    // Under the mutex, on the core context thread.
    void NotifyRemoved(ConnectionID id)
    {
        if (onRemoved) {
            onRemoved(id);
        }
    }
};

void ConnectionManager::State::Accept(const std::shared_ptr<State>& state)
{
    // The handler holds the state weakly, so a pending accept does not keep it alive once the
    // manager has gone.
    state->acceptor->async_accept(
        [weak = std::weak_ptr(state)](const boost::system::error_code& error, StreamConnection::Socket socket) {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            const std::lock_guard lock(self->mutex);
            if (self->owner == nullptr || !self->acceptor || !self->acceptor->is_open()) {
                return;
            }
            if (error) {
                // Closing the acceptor aborts the pending accept, which ends the loop here.
                if (error == boost::asio::error::operation_aborted) {
                    return;
                }
                // Out of descriptors, typically: trying again at once would spin on the core thread.
                Log(EnumLogLevel::Warning) << "Accepting a client failed: " << error.message() << std::endl;
                // The loop goes on from the timer alone: this handler returns without accepting,
                // so no more than one accept is pending at a time.
                self->retry.expires_after(std::chrono::milliseconds(100));
                self->retry.async_wait([weak](const boost::system::error_code& waited) {
                    const auto again = weak.lock();
                    if (!again || waited) {
                        return;
                    }
                    const std::lock_guard relock(again->mutex);
                    if (again->owner != nullptr && again->acceptor && again->acceptor->is_open()) {
                        Accept(again);
                    }
                });
                return;
            }
            // The result is not needed: a client refused because the table is full has been closed
            // in there, and the loop goes on to the next.
            self->owner->AdoptSocket(std::move(socket));
            Accept(self);
        });
}

ConnectionManager::ConnectionManager(Core::CoreContextProvider& core, EventSystem::EventManager& events)
    : ConnectionManagerBase(core, events), m_State(std::make_shared<State>(core.GetIOContext()))
{
    m_State->owner = this;
}

ConnectionManager::~ConnectionManager()
{
    // Held to the end: a callback already using the manager finishes first, and one that comes
    // later finds no owner. The connections closed below therefore do not reach the removed
    // handler.
    const std::lock_guard lock(m_State->mutex);
    m_State->owner = nullptr;
    boost::system::error_code ignored;
    m_State->retry.cancel();
    if (m_State->acceptor) {
        m_State->acceptor->close(ignored);
        ::unlink(m_State->path.c_str());
    }
    ConnectionTable connections;
    {
        // The table is emptied under its lock, but the connections are closed and released after
        // the lock is given up.
        const std::unique_lock tableLock(m_Mutex);
        connections.swap(m_Connections);
    }
    for (const auto& [id, connection] : connections) {
        connection->Close();
    }
}

void ConnectionManager::SetHandlers(MessageHandler onMessage, RemovedHandler onRemoved)
{
    const std::lock_guard lock(m_State->mutex);
    m_State->onMessage = std::move(onMessage);
    m_State->onRemoved = std::move(onRemoved);
}

// Runs on the core context thread, and a call from elsewhere is passed on to it. The new acceptor
// stays local until each step has succeeded, so a throw leaves the manager not listening and
// Listen can be called again.
void ConnectionManager::Listen(const std::string& path)
{
    auto& core = GetCoreContext();
    if (!core.IsCoreContextThread()) {
        core.Invoke([&] { Listen(path); });
        return;
    }
    const std::lock_guard lock(m_State->mutex);
    VXR::Assert(!m_State->acceptor, [&] { return "Connection manager already listens on: '" + m_State->path + "'"; });
    // A socket file nobody serves is left over from an earlier run; one that answers is in use.
    struct stat info {};
    // lstat does not follow a symbolic link, so only a socket file at this very path can be
    // unlinked. Another kind of file stays where it is, and the bind below then fails.
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
        StreamConnection::Socket probe(core.GetIOContext());
        boost::system::error_code error;
        // A connection that succeeds proves that a process is listening there, so its file must
        // stay.
        probe.connect(Protocol::endpoint(path), error);
        if (!error) {
            throw boost::system::system_error(
                boost::asio::error::address_in_use, "Socket: '" + path + "' is served by another process");
        }
        ::unlink(path.c_str());
    }
    auto acceptor = std::make_unique<Protocol::acceptor>(core.GetIOContext());
    acceptor->open(Protocol());
    acceptor->bind(Protocol::endpoint(path));
    // Before listening, so no client can connect while the file is more open than it should be.
    if (::chmod(path.c_str(), 0660) != 0) {
        // Saved first, since unlink may overwrite errno before the exception is built.
        const int error = errno;
        ::unlink(path.c_str());
        throw boost::system::system_error(error, boost::system::system_category(), "chmod '" + path + "'");
    }
    acceptor->listen();
    m_State->acceptor = std::move(acceptor);
    // Kept so that the destructor can remove the file.
    m_State->path = path;
    State::Accept(m_State);
}

// Takes over the descriptor whatever the outcome: on success the connection owns it, on failure it
// is closed. Returns no identifier when the client was refused.
std::optional<ConnectionID> ConnectionManager::Adopt(int fd)
{
    auto& core = GetCoreContext();
    if (!core.IsCoreContextThread()) {
        return core.Invoke([&] { return Adopt(fd); });
    }
    StreamConnection::Socket socket(core.GetIOContext());
    boost::system::error_code error;
    // A failed assign leaves the descriptor with the caller, which is why it is closed by hand
    // below.
    socket.assign(Protocol(), fd, error);
    if (error) {
        Log(EnumLogLevel::Error) << "Refused client socket: " << error.message() << std::endl;
        ::close(fd);
        return std::nullopt;
    }
    return AdoptSocket(std::move(socket));
}

std::optional<ConnectionID> ConnectionManager::AdoptSocket(StreamConnection::Socket socket)
{
    // The core thread is the only writer of the table, so it reads it without the lock.
    ConnectionID id = 0;
    // Takes the lowest free identifier, so numbers are used again: with 1, 2 and 4 in the table
    // the new client becomes 3. Zero is never given out and means here that none was free.
    for (std::size_t candidate = 1; candidate <= kMaxConnections; ++candidate) {
        if (!m_Connections.contains(static_cast<ConnectionID>(candidate))) {
            id = static_cast<ConnectionID>(candidate);
            break;
        }
    }
    if (id == 0) {
        Log(EnumLogLevel::Error) << "Refused client: all " << kMaxConnections << " connections are in use"
                                 << std::endl;
        boost::system::error_code ignored;
        socket.close(ignored);
        return std::nullopt;
    }
    const std::weak_ptr<State> weak = m_State;
    auto onMessage = [weak, id](StreamConnection& connection, const PacketHeader& header, std::vector<std::byte> body) {
        State::WithOwner(weak, [&](State& state, ConnectionManager& owner) {
            // The identifier alone is not enough: once connection 3 is removed, a new client may
            // become 3, and a late callback of the old one must not act in its name. Hence the
            // comparison of the addresses.
            const auto it = owner.m_Connections.find(id);
            if (it == owner.m_Connections.end() || it->second.get() != &connection) {
                return;
            }
            if (!state.onMessage) {
                Log(EnumLogLevel::Error) << "Refused message of type: '" << header.packetTypeID << "' from connection "
                                         << static_cast<int>(id) << ": nobody takes messages, closing the connection"
                                         << std::endl;
                connection.Close();
                return;
            }
            state.onMessage(id, header, std::move(body));
        });
    };
    auto onClosed = [weak, id](StreamConnection& connection) {
        State::WithOwner(weak, [&](State&, ConnectionManager& owner) {
            const auto it = owner.m_Connections.find(id);
            // A connection that Remove has already taken out is not found here, so its removal is
            // not reported a second time.
            if (it != owner.m_Connections.end() && it->second.get() == &connection) {
                owner.Remove(id);
            }
        });
    };
    // Called under the send lock and maybe the table's shared lock: posts, takes no lock.
    auto onInterrupted = [weak, executor = m_State->executor](ConnectionID interrupted) {
        boost::asio::post(executor, [weak, interrupted] {
            State::WithOwner(weak, [&](State&, ConnectionManager& owner) {
                // The identifier may have gone to a new connection since; that one is connected.
                const auto it = owner.m_Connections.find(interrupted);
                if (it != owner.m_Connections.end() && !it->second->IsConnected()) {
                    owner.Remove(interrupted);
                }
            });
        });
    };
    auto connection = std::make_shared<SocketConnection>(
        id, GetPacketManager(), std::move(socket), std::move(onMessage), std::move(onClosed), std::move(onInterrupted));
    {
        // In the table before it starts, since the callbacks look the connection up there and
        // ignore one they do not find.
        const std::unique_lock lock(m_Mutex);
        m_Connections.emplace(id, connection);
    }
    connection->Start();
    return id;
}

// On the core context thread the connection is out of the table on return. From another thread the
// removal is only queued, so Find may still return it for a while. An identifier that is not in
// the table is ignored.
void ConnectionManager::Remove(ConnectionID id)
{
    auto& core = GetCoreContext();
    if (!core.IsCoreContextThread()) {
        // The connection, not its identifier: by the time this runs, the identifier may be another's.
        auto target = Find(id);
        if (!target) {
            return;
        }
        boost::asio::post(core.GetExecutor(), [weak = std::weak_ptr(m_State), id, target = std::move(target)] {
            State::WithOwner(weak, [&](State&, ConnectionManager& owner) {
                const auto it = owner.m_Connections.find(id);
                if (it != owner.m_Connections.end() && it->second == target) {
                    owner.Remove(id);
                }
            });
        });
        return;
    }
    // Moved out so that the close and the handler run without the table's lock. A handler that
    // calls Find or GetConnectionCount would otherwise wait for a lock its own thread holds.
    std::shared_ptr<SocketConnection> removed;
    {
        const std::unique_lock lock(m_Mutex);
        const auto it = m_Connections.find(id);
        if (it == m_Connections.end()) {
            return;
        }
        removed = std::move(it->second);
        m_Connections.erase(it);
    }
    // The close is queued and reports back through onClosed later. By then the entry is gone, so
    // the handler below is the only report of this removal.
    removed->Close();
    const std::lock_guard lock(m_State->mutex);
    m_State->NotifyRemoved(id);
}

void ConnectionManager::CloseAll()
{
    // Each close removes its connection on the core context.
    const std::shared_lock lock(m_Mutex);
    // Close only marks the connection and posts the rest, so the table does not change under this
    // loop.
    for (const auto& [id, connection] : m_Connections) {
        connection->Close();
    }
}

// The returned pointer shares ownership: the connection object stays valid for the caller even if
// it is removed from the table meanwhile. Null when the identifier is not in use.
std::shared_ptr<SocketConnection> ConnectionManager::Find(ConnectionID id) const
{
    const std::shared_lock lock(m_Mutex);
    const auto it = m_Connections.find(id);
    return it == m_Connections.end() ? nullptr : it->second;
}

std::size_t ConnectionManager::GetConnectionCount() const
{
    const std::shared_lock lock(m_Mutex);
    return m_Connections.size();
}

} // namespace VXR::Network::Service
