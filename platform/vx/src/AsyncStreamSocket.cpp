/*
 * Reads and writes whole buffers on a Unix domain stream socket whose descriptor can be replaced
 * during use. Every transfer remembers the generation in which it began. Assign raises the
 * generation when it replaces an open socket, so older transfers report an abort, and destruction
 * clears the alive flag, so their handlers are not called at all.
 */
#include "VXR/PluginSystem/Service/AsyncStreamSocket.hpp"

#include "WaitState.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <string>
#include <utility>

#include <unistd.h>

namespace VXR::PluginSystem::Service {

namespace {

// The byte count goes with the result; an operation that a new descriptor ended reports the
// cancellation with what it had moved.
template <typename THandler, typename TKeep>
auto GuardedTransferHandler(std::shared_ptr<Detail::WaitState> state, THandler handler, TKeep keep)
{
    // Taken when the operation starts: one begun in generation 4 that completes after Assign has
    // made it 5 reports operation_aborted, even if its transfer succeeded.
    const std::uint64_t generation = state->generation.load();
    return [state = std::move(state), generation, handler = std::move(handler), keep = std::move(keep)](
               const boost::system::error_code& error, std::size_t transferred) {
        // Nothing reads keep; capturing it holds the written bytes in memory until the operation
        // is done.
        static_cast<void>(keep);
        if (!state->alive) {
            return;
        }
        if (generation != state->generation) {
            handler(boost::asio::error::operation_aborted, transferred);
            return;
        }
        handler(error, transferred);
    };
}

} // namespace

struct AsyncStreamSocket::State : Detail::WaitState {};

AsyncStreamSocket::AsyncStreamSocket(boost::asio::io_context& context, int descriptor)
    : m_Socket(context), m_State(std::make_shared<State>())
{
    if (descriptor != -1) {
        Assign(descriptor);
    }
}

AsyncStreamSocket::~AsyncStreamSocket()
{
    m_State->alive = false;
    boost::system::error_code ignored;
    m_Socket.close(ignored);
}

void AsyncStreamSocket::Assign(int descriptor)
{
    boost::system::error_code error;
    if (m_Socket.is_open()) {
        ++m_State->generation;
        m_Socket.close(error);
        m_Handle = -1;
    }
    m_Socket.assign(boost::asio::local::stream_protocol(), descriptor, error);
    if (error) {
        // Ownership passes to this object even on failure, so the caller must not close the
        // descriptor after the exception. A negative one has nothing to close.
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        throw boost::system::system_error(error, "AsyncStreamSocket: assign descriptor " + std::to_string(descriptor));
    }
    m_Handle = descriptor;
}

void AsyncStreamSocket::AsyncRead(std::span<std::byte> buffer, const Handler& handler)
{
    // Completes once the whole buffer is filled or an error ends the read. The span owns nothing,
    // so the caller must keep its memory valid until then.
    boost::asio::async_read(m_Socket, boost::asio::buffer(buffer.data(), buffer.size()),
        GuardedTransferHandler(m_State, handler, nullptr));
}

void AsyncStreamSocket::AsyncWrite(std::vector<std::byte> data, const Handler& handler)
{
    // Shared, so the bytes stay where the operation points however often the handler moves.
    auto bytes = std::make_shared<const std::vector<std::byte>>(std::move(data));
    // Built before the call below, because bytes is moved from there and the order in which
    // arguments are evaluated is not fixed.
    const auto buffer = boost::asio::buffer(bytes->data(), bytes->size());
    boost::asio::async_write(m_Socket, buffer, GuardedTransferHandler(m_State, handler, std::move(bytes)));
}

bool AsyncStreamSocket::IsOpen() const
{
    return m_Socket.is_open();
}

int AsyncStreamSocket::GetHandle() const
{
    return m_Socket.is_open() ? m_Handle : -1;
}

} // namespace VXR::PluginSystem::Service
