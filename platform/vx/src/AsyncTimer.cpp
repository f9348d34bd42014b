#include "VXR/PluginSystem/Service/AsyncTimer.hpp"

#include <boost/asio/error.hpp>

#include <atomic>
#include <cstdint>

namespace VXR::PluginSystem::Service {

// Shared with the pending handlers, which may outlive the object.
struct AsyncTimer::State {
    std::atomic<std::uint64_t> generation = 0;
    std::atomic<bool> alive = true;
};

AsyncTimer::AsyncTimer(boost::asio::io_context& context) : m_Timer(context), m_State(std::make_shared<State>()) {}

AsyncTimer::~AsyncTimer()
{
    m_State->alive = false;
}

void AsyncTimer::ExpiresAfter(std::chrono::steady_clock::duration duration)
{
    ++m_State->generation;
    m_Timer.expires_after(duration);
}

void AsyncTimer::AsyncWait(const Handler& handler)
{
    // A completion that was already queued when the wait was cancelled still reports it.
    m_Timer.async_wait(
        [state = m_State, generation = m_State->generation.load(), handler](const boost::system::error_code& error) {
            if (!state->alive) {
                return;
            }
            if (generation != state->generation) {
                handler(boost::asio::error::operation_aborted);
                return;
            }
            handler(error);
        });
}

void AsyncTimer::Cancel()
{
    ++m_State->generation;
    m_Timer.cancel();
}

} // namespace VXR::PluginSystem::Service
