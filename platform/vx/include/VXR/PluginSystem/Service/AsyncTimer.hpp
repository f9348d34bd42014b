#pragma once

#include "VXR/Export.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace VXR::PluginSystem::Service {

// How a host's timers run. Tests speed them up and read back the durations asked for, so a
// retry schedule of many seconds is checked exactly in milliseconds. Core context thread only.
struct TimerSettings {
    double scale = 1.0;
    bool record = false;
    std::vector<std::chrono::steady_clock::duration> requests;
};

// A steady-clock timer on the core context. A handler runs once, on the core context thread;
// a wait that Cancel() or a new expiry ends completes with the operation-aborted error (125),
// also when the timer had already fired. No handler runs once the object is gone.
class VXR_EXPORT AsyncTimer {
public:
    using Handler = std::function<void(const boost::system::error_code&)>;

    explicit AsyncTimer(boost::asio::io_context& context, std::shared_ptr<TimerSettings> settings = nullptr);
    ~AsyncTimer();
    AsyncTimer(const AsyncTimer&) = delete;
    AsyncTimer& operator=(const AsyncTimer&) = delete;

    void ExpiresAfter(std::chrono::steady_clock::duration duration);
    void AsyncWait(const Handler& handler);
    void Cancel();

private:
    struct State;

    boost::asio::steady_timer m_Timer;
    std::shared_ptr<State> m_State;
    std::shared_ptr<TimerSettings> m_Settings;
};

} // namespace VXR::PluginSystem::Service
