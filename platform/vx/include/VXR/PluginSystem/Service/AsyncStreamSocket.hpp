#pragma once

#include "VXR/Export.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace VXR::PluginSystem::Service {

// A connected stream socket on the core context, closed when the object goes. A handler runs
// once, on the core context thread: a read when the buffer is full or the read failed, a
// write when every byte is out or the write failed. No handler runs once the object is gone.
class VXR_EXPORT AsyncStreamSocket {
public:
    using Handler = std::function<void(const boost::system::error_code&, std::size_t)>;

    // A descriptor of -1 leaves the socket without one until Assign().
    AsyncStreamSocket(boost::asio::io_context& context, int descriptor);
    ~AsyncStreamSocket();
    AsyncStreamSocket(const AsyncStreamSocket&) = delete;
    AsyncStreamSocket& operator=(const AsyncStreamSocket&) = delete;

    // Takes the descriptor over, also when it throws (it is closed then). A descriptor held
    // before is closed first; its pending operations end with the operation-aborted error.
    void Assign(int descriptor);
    // The caller keeps the buffer alive until the handler has run or the object is gone.
    void AsyncRead(std::span<std::byte> buffer, const Handler& handler);
    // The bytes stay with the operation until it completes.
    void AsyncWrite(std::vector<std::byte> data, const Handler& handler);
    bool IsOpen() const;
    // -1 while no descriptor is held.
    int GetHandle() const;

private:
    struct State;

    boost::asio::local::stream_protocol::socket m_Socket;
    int m_Handle = -1;
    std::shared_ptr<State> m_State;
};

} // namespace VXR::PluginSystem::Service
