/*
 * Runs waits on an asio steady timer, with optional shared settings that scale the durations and
 * record the requests. ExpiresAfter and Cancel both start a new generation, since an expired wait
 * may already be queued and can no longer be cancelled.
 */
#include "VXR/PluginSystem/Service/AsyncTimer.hpp"

#include "WaitState.hpp"

#include <utility>

namespace VXR::PluginSystem::Service {

struct AsyncTimer::State : Detail::WaitState {};

AsyncTimer::AsyncTimer(boost::asio::io_context& context, std::shared_ptr<TimerSettings> settings)
    : m_Timer(context), m_State(std::make_shared<State>()), m_Settings(std::move(settings))
{}

AsyncTimer::~AsyncTimer()
{
    m_State->alive = false;
}

void AsyncTimer::ExpiresAfter(std::chrono::steady_clock::duration duration)
{
    ++m_State->generation;
    if (m_Settings) {
        // The unscaled duration is recorded: at scale 2, a request for 100 ms is stored as 100 ms
        // but waits 200 ms.
        if (m_Settings->record) {
            m_Settings->requests.push_back(duration);
        }
        duration = std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration * m_Settings->scale);
    }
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
