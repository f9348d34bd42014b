/*
 * Checks the asynchronous objects that a plugin creates through its API: descriptor waits, timers
 * and stream sockets. The tests operate them on the core thread through OnCore and expect
 * completions there too, while the test thread waits on a promise or drains the core before it
 * looks at the results. For descriptors and sockets they also check who closes the handle and that
 * no handler runs once the object is gone.
 */
#include "VXR/PluginSystem/Service/PluginAPI.hpp"
#include "VXR/PluginSystem/Service/ServiceHost.hpp"

#include "Common/Exception/Base.hpp"
#include "support/CoreThread.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using VXR::PluginSystem::Service::AsyncFileDescriptor;
using VXR::PluginSystem::Service::AsyncStreamSocket;
using VXR::PluginSystem::Service::AsyncTimer;
using VXR::PluginSystem::Service::EnumOwnership;
using VXR::PluginSystem::Service::PluginAPI;
using VXR::PluginSystem::Service::ServiceHost;

class ServiceAsyncTest : public ::testing::Test {
protected:
    // Runs the function on the host's core thread, waits for it and returns its result. Because it
    // waits, the function may capture the test's locals by reference.
    template <typename TFunction>
    auto OnCore(TFunction&& function)
    {
        return m_Host.GetCore().Invoke(std::forward<TFunction>(function));
    }

    void Drain() { VXR::Testing::Drain(m_Host.GetCore()); }

    // F_GETFD fails for a number that is not open. Descriptor numbers are reused, so ask before
    // something else opens one.
    static bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

    ServiceHost m_Host;
};

// Collects completions; a future per expected one.
struct Completions {
    std::vector<boost::system::error_code> codes;
    std::promise<void> first;
    // The handler keeps a pointer to this object, so the Completions must outlive the waits it is
    // given to.
    AsyncFileDescriptor::Handler Handler()
    {
        return [this](const boost::system::error_code& error) {
            codes.push_back(error);
            // A promise can be set only once and throws on a second try, so further completions
            // just show up in codes.
            if (codes.size() == 1) {
                first.set_value();
            }
        };
    }
};

TEST_F(ServiceAsyncTest, DescriptorWaitCompletesOnTheCoreThreadWhenReadable)
{
    // A counter of 0 leaves the descriptor unreadable until the write below.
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
    // What the handler wrote before set_value is visible after this wait, so onCore and codes need
    // no lock.
    completions.first.get_future().wait();
    EXPECT_TRUE(onCore);
    EXPECT_FALSE(completions.codes.front());
    OnCore([&] { descriptor.reset(); });
    EXPECT_FALSE(IsOpen(fd)) << "taken over descriptors close with the object";
}

TEST_F(ServiceAsyncTest, CancelEndsTheWaitWithOperationAbortedEvenWhenAlreadySatisfied)
{
    // With the counter at 1 the wait is already satisfied when Cancel is called, yet the handler
    // must still see the cancellation and not success.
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
        // The first completion is in; draining lets a wrongly issued second one run before they
        // are counted.
        Drain();
        ASSERT_EQ(completions.codes.size(), 1U) << "readable " << readable;
        // 125 is ECANCELED on Linux, the number behind Boost's operation_aborted.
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
        // The object is destroyed at the end of this function, although its wait is already
        // satisfied because the counter starts at 1.
        auto descriptor = PluginAPI().CreateAsyncFileDescriptor(fd, EnumOwnership::TakeOwnership);
        descriptor->AsyncWaitReadReady([&](const boost::system::error_code&) { called = true; });
    });
    Drain();
    // A second pass, so that a handler queued only during the first would have run as well.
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
    // One code for each of the two waits, the aborted one first. Only the second wait sets the
    // promise, so both are recorded by now.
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
        // One hour is 3600 s, and 3600 s * 1e-6 = 3.6 ms of real waiting. It is set before
        // ExpiresAfter, which is the call to be scaled.
        settings.scale = 1e-6;
        settings.record = true;
        timer = PluginAPI().CreateAsyncTimer();
        timer->ExpiresAfter(std::chrono::hours(1));
        timer->AsyncWait([&](const boost::system::error_code&) { fired.set_value(); });
    });
    fired.get_future().wait();
    // The lambda returns by value, so the list is copied on the core thread and compared here
    // without being shared.
    const auto requests = OnCore([&] {
        timer.reset();
        return m_Host.GetTimerSettings()->requests;
    });
    EXPECT_EQ(requests, (std::vector<std::chrono::steady_clock::duration>{std::chrono::hours(1)}));
}

TEST_F(ServiceAsyncTest, ApiRefusesCallsOffTheCoreThread)
{
    // Constructed on the core thread, so that the exception expected below comes from the call and
    // not from the constructor.
    const PluginAPI api = OnCore([] { return PluginAPI(); });
    try {
        api.CreateAsyncTimer();
        FAIL() << "no exception";
    } catch (const VXR::Exception::Base& e) {
        EXPECT_STREQ(e.what(), "ASSERT: PluginAPI: Function not called from the core context thread!");
    }
    EXPECT_NO_THROW(OnCore([&] { api.VerifyAPICall(); }));
}

// A connected pair: the first end for the host's socket, the second for the test.
struct SocketPair {
    // EXPECT and not ASSERT, since the ASSERT macros contain a return that a constructor does not
    // allow.
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    ~SocketPair()
    {
        // Closes only the test's end. fds[0] belongs to the AsyncStreamSocket that was given it,
        // and closing it here too would be a double close.
        if (fds[1] >= 0) {
            ::close(fds[1]);
        }
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    // Reads until the count is reached or the other end is closed.
    std::vector<std::byte> ReadPeer(std::size_t count) const
    {
        std::vector<std::byte> bytes(count);
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::read(fds[1], bytes.data() + done, count - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        // Cut to what arrived: an early close gives a shorter vector, or an empty one if nothing
        // came.
        bytes.resize(done);
        return bytes;
    }

    int fds[2] = {-1, -1};
};

struct Transfer {
    boost::system::error_code error;
    std::size_t bytes = 0;
    bool onCore = false;
};

std::vector<std::byte> Pattern(std::size_t count, unsigned seed)
{
    std::vector<std::byte> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The values repeat every 251 bytes, which divides no power of two, so a lost or repeated
        // block of such a size changes what follows. Seed 7 starts with 7, 138 and 269 % 251 = 18.
        bytes[i] = static_cast<std::byte>((i * 131 + seed) % 251);
    }
    return bytes;
}

TEST_F(ServiceAsyncTest, StreamSocketReadCompletesOnlyWhenTheSpanIsFull)
{
    SocketPair pair;
    std::vector<std::byte> buffer(8);
    std::promise<Transfer> done;
    std::unique_ptr<AsyncStreamSocket> socket;
    OnCore([&] {
        // Created with -1 the object has no handle and counts as closed; Assign then gives it one,
        // which it owns from there on.
        socket = PluginAPI().CreateAsyncStreamSocket(-1);
        EXPECT_FALSE(socket->IsOpen());
        EXPECT_EQ(socket->GetHandle(), -1);
        socket->Assign(pair.fds[0]);
        // The read fills buffer in place, so the vector must not be resized or destroyed before
        // the handler has run.
        socket->AsyncRead(buffer, [&](const boost::system::error_code& error, std::size_t bytes) {
            done.set_value({error, bytes, m_Host.GetCore().IsCoreContextThread()});
        });
    });
    EXPECT_TRUE(OnCore([&] { return socket->IsOpen(); }));
    EXPECT_EQ(OnCore([&] { return socket->GetHandle(); }), pair.fds[0]);
    const auto sent = Pattern(buffer.size(), 7);
    // Two writes with a pause between them: the read must not end after the first.
    ASSERT_EQ(::write(pair.fds[1], sent.data(), 3), 3);
    // Gives the core a chance to take in the first 3 bytes; a read that ended there would report 3
    // instead of 8.
    Drain();
    ASSERT_EQ(::write(pair.fds[1], sent.data() + 3, 5), 5);
    const Transfer result = done.get_future().get();
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.bytes, buffer.size());
    EXPECT_TRUE(result.onCore);
    EXPECT_EQ(buffer, sent);
    OnCore([&] { socket.reset(); });
    // With the socket's end closed the peer reads end of stream at once, so nothing comes back.
    // Were it still open, this read would block.
    EXPECT_TRUE(pair.ReadPeer(1).empty()) << "the socket closes with the object";
    EXPECT_FALSE(IsOpen(pair.fds[0]));
}

// More than the socket's buffer holds, so the first write goes out in pieces from the bytes the
// socket keeps; the second is started from the first's handler.
TEST_F(ServiceAsyncTest, StreamSocketWritesDeliverEveryByteInOrder)
{
    SocketPair pair;
    const auto first = Pattern(1 << 20, 1);
    const auto second = Pattern(1000, 2);
    std::vector<Transfer> results;
    std::promise<void> done;
    std::unique_ptr<AsyncStreamSocket> socket;
    OnCore([&] {
        socket = PluginAPI().CreateAsyncStreamSocket(pair.fds[0]);
        socket->AsyncWrite(first, [&](const boost::system::error_code& error, std::size_t bytes) {
            results.push_back({error, bytes, m_Host.GetCore().IsCoreContextThread()});
            socket->AsyncWrite(second, [&](const boost::system::error_code& secondError, std::size_t secondBytes) {
                results.push_back({secondError, secondBytes, m_Host.GetCore().IsCoreContextThread()});
                done.set_value();
            });
        });
    });
    std::vector<std::byte> expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    // Reading here is what lets the large write finish: the socket's buffer fills, and the rest
    // can only follow as this thread empties it.
    EXPECT_EQ(pair.ReadPeer(expected.size()), expected);
    // The last bytes can arrive before the second handler has run, so results may be read only
    // after this wait.
    done.get_future().wait();
    ASSERT_EQ(results.size(), 2U);
    EXPECT_FALSE(results[0].error);
    EXPECT_EQ(results[0].bytes, first.size());
    EXPECT_FALSE(results[1].error);
    EXPECT_EQ(results[1].bytes, second.size());
    EXPECT_TRUE(results[0].onCore && results[1].onCore);
    OnCore([&] { socket.reset(); });
}

TEST_F(ServiceAsyncTest, StreamSocketReadEndsWithEndOfStreamWhenThePeerCloses)
{
    SocketPair pair;
    std::vector<std::byte> buffer(8);
    std::promise<Transfer> done;
    std::unique_ptr<AsyncStreamSocket> socket;
    OnCore([&] {
        socket = PluginAPI().CreateAsyncStreamSocket(pair.fds[0]);
        socket->AsyncRead(buffer, [&](const boost::system::error_code& error, std::size_t bytes) {
            // This test does not look at onCore, so the field is just filled in.
            done.set_value({error, bytes, true});
        });
    });
    ASSERT_EQ(::write(pair.fds[1], "ab", 2), 2);
    ::close(pair.fds[1]);
    // Marks the end as closed, so that the destructor does not close a number that may belong to
    // another descriptor by then.
    pair.fds[1] = -1;
    const Transfer result = done.get_future().get();
    EXPECT_EQ(result.error, boost::asio::error::eof);
    EXPECT_EQ(result.bytes, 2U) << "what arrived before the end is counted";
    OnCore([&] { socket.reset(); });
}

TEST_F(ServiceAsyncTest, StreamSocketRunsNoHandlerAfterTheObjectIsGone)
{
    SocketPair pair;
    std::vector<std::byte> buffer(4);
    bool called = false;
    OnCore([&] {
        auto socket = PluginAPI().CreateAsyncStreamSocket(pair.fds[0]);
        socket->AsyncRead(buffer, [&](const boost::system::error_code&, std::size_t) { called = true; });
        // The vector from Pattern is a temporary that is gone after this statement, so the write
        // cannot depend on the caller's bytes staying alive.
        socket->AsyncWrite(Pattern(16, 3), [&](const boost::system::error_code&, std::size_t) { called = true; });
    });
    Drain();
    Drain();
    EXPECT_FALSE(called);
    // The socket owned its descriptor, so destroying it with operations still pending must close
    // that too.
    EXPECT_FALSE(IsOpen(pair.fds[0]));
}

} // namespace
