#pragma once

#include "support/Eventually.hpp"

#include "VXR/Core/CoreContextProvider.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <future>
#include <thread>

namespace VXR::Testing {

// Waits until everything queued on the core context before this call has run.
inline void Drain(Core::CoreContextProvider& core)
{
    std::promise<void> done;
    boost::asio::post(core.GetExecutor(), [&done] { done.set_value(); });
    done.get_future().wait();
}

// The core context running on a thread of its own, as in the host.
class CoreThread {
public:
    CoreThread() : m_Guard(boost::asio::make_work_guard(m_Core.GetIOContext())), m_Thread([this] { m_Core.Run(); }) {}
    ~CoreThread()
    {
        m_Guard.reset();
        m_Core.Stop();
        m_Thread.join();
    }
    CoreThread(const CoreThread&) = delete;
    CoreThread& operator=(const CoreThread&) = delete;

    Core::CoreContextProvider& Core() { return m_Core; }

    template <typename TFunction>
    auto Invoke(TFunction&& function)
    {
        return m_Core.Invoke(std::forward<TFunction>(function));
    }

    void Drain() { Testing::Drain(m_Core); }

private:
    Core::CoreContextProvider m_Core;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_Guard;
    std::thread m_Thread;
};

} // namespace VXR::Testing

namespace VXR::Testing {

// Waits until the condition, checked on the core thread, holds; false after ten seconds. The core
// is a CoreThread or a host's core context.
template <typename TCore, typename TCondition>
bool WaitOnCore(TCore& core, TCondition condition)
{
    return Eventually([&] { return core.Invoke(condition); });
}

} // namespace VXR::Testing
