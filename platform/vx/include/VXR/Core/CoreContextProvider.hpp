#pragma once

#include "VXR/Export.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <future>
#include <type_traits>
#include <utility>

namespace VXR::Core {

// The host's core context: one I/O context on whose thread every plugin call, packet event
// and completion handler runs.
class VXR_EXPORT CoreContextProvider {
public:
    using Executor = boost::asio::io_context::executor_type;

    CoreContextProvider() = default;
    CoreContextProvider(const CoreContextProvider&) = delete;
    CoreContextProvider& operator=(const CoreContextProvider&) = delete;

    boost::asio::io_context& GetIOContext() { return m_IOContext; }
    Executor GetExecutor() { return m_IOContext.get_executor(); }

    // True on the thread that is running the core loop right now.
    bool IsCoreContextThread() const;

    // Runs the loop on the calling thread until it is stopped or out of work. An exception
    // that escapes a handler is logged and the loop goes on: one bad input never ends it.
    void Run();
    // Runs the handlers that are ready, then returns; the same exception rule.
    std::size_t Poll();
    void Stop();
    // Makes the loop runnable again after it was stopped or ran out of work.
    void Restart();

    // Runs the callable on the core thread and waits for its result; exceptions reach the
    // caller. Called on the core thread itself, it runs the callable at once. Another thread
    // must be running the loop.
    template <typename TFunction>
    auto Invoke(TFunction&& function) -> std::invoke_result_t<TFunction&>
    {
        using Result = std::invoke_result_t<TFunction&>;
        if (IsCoreContextThread()) {
            return function();
        }
        std::packaged_task<Result()> task(std::forward<TFunction>(function));
        auto future = task.get_future();
        boost::asio::post(m_IOContext, [&task] { task(); });
        return future.get();
    }

private:
    template <typename TRunner>
    std::size_t RunGuarded(TRunner runner);

    // Asking the executor which thread runs it does not change the context.
    mutable boost::asio::io_context m_IOContext;
};

} // namespace VXR::Core
