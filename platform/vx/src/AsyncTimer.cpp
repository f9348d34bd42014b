#include "VXR/PluginSystem/Service/AsyncTimer.hpp"

#include "WaitState.hpp"

namespace VXR::PluginSystem::Service {

struct AsyncTimer::State : Detail::WaitState {};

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
    m_Timer.async_wait( Detail::GuardedHandler(m_State, handler));
}

void AsyncTimer::Cancel()
{
    ++m_State->generation;
    m_Timer.cancel();
}

} // namespace VXR::PluginSystem::Service
