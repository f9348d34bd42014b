/*
 * Checks the core event loop: which thread counts as its own, what becomes of exceptions that
 * leave a handler, and how polling and Invoke behave. Three tests post work and then drive the
 * loop themselves; the last runs it on a second thread and calls in from outside.
 */
#include "VXR/Core/CoreContextProvider.hpp"

#include "support/OutputCapture.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <stdexcept>
#include <thread>

namespace {

using VXR::Core::CoreContextProvider;

TEST(CoreContextProviderTest, KnowsItsOwnThread)
{
    CoreContextProvider core;
    EXPECT_FALSE(core.IsCoreContextThread());
    bool inside = false;
    boost::asio::post(core.GetExecutor(), [&] { inside = core.IsCoreContextThread(); });
    core.Run();
    EXPECT_TRUE(inside);
    EXPECT_FALSE(core.IsCoreContextThread());
}

TEST(CoreContextProviderTest, EscapingExceptionIsLoggedAndTheLoopGoesOn)
{
    VXR::Testing::OutputCapture capture;
    CoreContextProvider core;
    int ran = 0;
    boost::asio::post(core.GetExecutor(), [] { throw std::runtime_error("bad packet"); });
    boost::asio::post(core.GetExecutor(), [&] { ++ran; });
    // An int has no what() to print, so this one leads to the second message below.
    boost::asio::post(core.GetExecutor(), [] { throw 42; });
    boost::asio::post(core.GetExecutor(), [&] { ++ran; });
    core.Run();
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(capture.Err(),
        "<3>[ERROR  ] [Core] Exception escaped a core context handler: bad packet\n"
        "<3>[ERROR  ] [Core] Unknown exception escaped a core context handler\n");
}

TEST(CoreContextProviderTest, PollRunsOnlyReadyHandlers)
{
    CoreContextProvider core;
    int ran = 0;
    boost::asio::post(core.GetExecutor(), [&] {
        ++ran;
        boost::asio::post(core.GetExecutor(), [&] { ++ran; });
    });
    // The nested handler may already run in this call or be left for the next, hence at least 1.
    EXPECT_GE(core.Poll(), 1U);
    core.Restart();
    core.Poll();
    EXPECT_EQ(ran, 2);
}

TEST(CoreContextProviderTest, InvokeRunsOnTheCoreThreadAndReturns)
{
    CoreContextProvider core;
    // Without the guard Run would return as soon as it found no work, possibly before the first
    // Invoke.
    auto guard = boost::asio::make_work_guard(core.GetIOContext());
    std::thread loop([&] { core.Run(); });

    EXPECT_TRUE(core.Invoke([&] { return core.IsCoreContextThread(); }));
    // The inner call is already on the core thread and must run directly; waiting for a queued
    // task there would block forever.
    EXPECT_EQ(core.Invoke([&] { return core.Invoke([] { return 7; }); }), 7);
    EXPECT_THROW(core.Invoke([]() -> int { throw std::logic_error("refused"); }), std::logic_error);

    guard.reset();
    core.Stop();
    loop.join();
}

} // namespace
