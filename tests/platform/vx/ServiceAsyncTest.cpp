#include "VXR/PluginSystem/Service/PluginAPI.hpp"
#include "VXR/PluginSystem/Service/ServiceHost.hpp"

#include "Common/Exception/Base.hpp"
#include "support/CoreThread.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

using VXR::PluginSystem::Service::AsyncFileDescriptor;
using VXR::PluginSystem::Service::AsyncTimer;
using VXR::PluginSystem::Service::EnumOwnership;
using VXR::PluginSystem::Service::PluginAPI;
using VXR::PluginSystem::Service::ServiceHost;

class ServiceAsyncTest : public ::testing::Test {
protected:
    template <typename TFunction>
    auto OnCore(TFunction&& function)
    {
        return m_Host.GetCore().Invoke(std::forward<TFunction>(function));
    }

    void Drain() { VXR::Testing::Drain(m_Host.GetCore()); }

    static bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

    ServiceHost m_Host;
};

// Collects completions; a future per expected one.
struct Completions {
    std::vector<boost::system::error_code> codes;
    std::promise<void> first;
    AsyncFileDescriptor::Handler Handler()
    {
        return [this](const boost::system::error_code& error) {
            codes.push_back(error);
            if (codes.size() == 1) {
                first.set_value();
            }
        };
    }
};

TEST_F(ServiceAsyncTest, DescriptorWaitCompletesOnTheCoreThreadWhenReadable)
{
    const int fd = ::eventfd(0, EFD_NONBLOCK);
    Completions completions;
    bool onCore = false;
    std::unique_ptr<AsyncFileDescriptor> descriptor;
    OnCore([&] {
        descriptor = PluginAPI().CreateAsyncFileDescriptor(fd, EnumOwnership::TakeOwnership);
        descriptor->AsyncWaitReadReady([&](const boost::system::error_code& error) {
            onCore = m_Host.GetCore().IsCoreContextThread();
            completions.Handler()(error);
        });
    });
    EXPECT_EQ(OnCore([&] { return descriptor->GetHandle(); }), fd);
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    completions.first.get_future().wait();
    EXPECT_TRUE(onCore);
    EXPECT_FALSE(completions.codes.front());
    OnCore([&] { descriptor.reset(); });
    EXPECT_FALSE(IsOpen(fd)) << "taken over descriptors close with the object";
}

TEST_F(ServiceAsyncTest, CancelEndsTheWaitWithOperationAbortedEvenWhenAlreadySatisfied)
{
    for (const bool readable : {false, true}) {
        const int fd = ::eventfd(readable ? 1 : 0, EFD_NONBLOCK);
        Completions completions;
        std::unique_ptr<AsyncFileDescriptor> descriptor;
        OnCore([&] {
            descriptor = PluginAPI().CreateAsyncFileDescriptor(fd, EnumOwnership::ShareOwnership);
            descriptor->AsyncWaitReadReady(completions.Handler());
            descriptor->Cancel();
        });
        completions.first.get_future().wait();
        Drain();
        ASSERT_EQ(completions.codes.size(), 1U) << "readable " << readable;
        EXPECT_EQ(completions.codes.front().value(), 125) << "readable " << readable;
        EXPECT_EQ(completions.codes.front(), boost::asio::error::operation_aborted);
        OnCore([&] { descriptor.reset(); });
        EXPECT_TRUE(IsOpen(fd)) << "shared descriptors stay with the caller";
        ::close(fd);
    }
}

TEST_F(ServiceAsyncTest, NoHandlerRunsAfterTheObjectIsGone)
{
    const int fd = ::eventfd(1, EFD_NONBLOCK);
    bool called = false;
    OnCore([&] {
        auto descriptor = PluginAPI().CreateAsyncFileDescriptor(fd, EnumOwnership::TakeOwnership);
        descriptor->AsyncWaitReadReady([&](const boost::system::error_code&) { called = true; });
    });
    Drain();
    Drain();
    EXPECT_FALSE(called);
}

TEST_F(ServiceAsyncTest, TimerFiresCancelsAndRestarts)
{
    std::unique_ptr<AsyncTimer> timer;
    std::vector<boost::system::error_code> codes;
    std::promise<void> fired;
    OnCore([&] {
        timer = PluginAPI().CreateAsyncTimer();
        timer->ExpiresAfter(std::chrono::hours(1));
        timer->AsyncWait([&](const boost::system::error_code& error) { codes.push_back(error); });
        // A new expiry ends the pending wait.
        timer->ExpiresAfter(std::chrono::milliseconds(1));
        timer->AsyncWait([&](const boost::system::error_code& error) {
            codes.push_back(error);
            fired.set_value();
        });
    });
    fired.get_future().wait();
    ASSERT_EQ(codes.size(), 2U);
    EXPECT_EQ(codes[0], boost::asio::error::operation_aborted);
    EXPECT_FALSE(codes[1]);

    std::promise<void> cancelled;
    OnCore([&] {
        timer->ExpiresAfter(std::chrono::hours(1));
        timer->AsyncWait([&](const boost::system::error_code& error) {
            codes.push_back(error);
            cancelled.set_value();
        });
        timer->Cancel();
    });
    cancelled.get_future().wait();
    EXPECT_EQ(codes.back().value(), 125);
    OnCore([&] { timer.reset(); });
}

// An hour-long wait at a millionth of the speed ends at once, and the hour is what is recorded.
TEST_F(ServiceAsyncTest, TimerSettingsScaleAndRecordTheDurations)
{
    std::unique_ptr<AsyncTimer> timer;
    std::promise<void> fired;
    OnCore([&] {
        auto& settings = *m_Host.GetTimerSettings();
        settings.scale = 1e-6;
        settings.record = true;
        timer = PluginAPI().CreateAsyncTimer();
        timer->ExpiresAfter(std::chrono::hours(1));
        timer->AsyncWait([&](const boost::system::error_code&) { fired.set_value(); });
    });
    fired.get_future().wait();
    const auto requests = OnCore([&] {
        timer.reset();
        return m_Host.GetTimerSettings()->requests;
    });
    EXPECT_EQ(requests, (std::vector<std::chrono::steady_clock::duration>{std::chrono::hours(1)}));
}

TEST_F(ServiceAsyncTest, ApiRefusesCallsOffTheCoreThread)
{
    const PluginAPI api = OnCore([] { return PluginAPI(); });
    try {
        api.CreateAsyncTimer();
        FAIL() << "no exception";
    } catch (const VXR::Exception::Base& e) {
        EXPECT_STREQ(e.what(), "ASSERT: PluginAPI: Function not called from the core context thread!");
    }
    EXPECT_NO_THROW(OnCore([&] { api.VerifyAPICall(); }));
}

} // namespace
