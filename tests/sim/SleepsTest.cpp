#include "SimDriver/Sleeps.hpp"
#include "SimDriver/SymbolCounters.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <vector>

namespace {

using namespace SimDriver;
using namespace std::chrono_literals;
using std::chrono::nanoseconds;

timespec ToTimespec(nanoseconds duration)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((duration - seconds).count())};
}

nanoseconds ToDuration(const timespec& time)
{
    return std::chrono::seconds(time.tv_sec) + nanoseconds(time.tv_nsec);
}

class SleepsTest : public ::testing::Test {
protected:
    void SetUp() override { SymbolCounters::Reset(); }
    void TearDown() override { Sleeps::Record(false); }
};

TEST_F(SleepsTest, RecordedSleepsReturnAtOnceAndKeepTheirDurations)
{
    Sleeps::Record(true);
    const auto forgotten = ToTimespec(1s);
    EXPECT_EQ(::nanosleep(&forgotten, nullptr), 0);
    Sleeps::Record(true);

    const auto backOff = ToTimespec(5min);
    const auto shortOne = ToTimespec(1500us);
    EXPECT_EQ(::nanosleep(&backOff, nullptr), 0);
    EXPECT_EQ(::clock_nanosleep(CLOCK_MONOTONIC, 0, &shortOne, nullptr), 0);
    EXPECT_EQ(Sleeps::Recorded(), (std::vector<nanoseconds>{5min, 1500us}));
    EXPECT_EQ(SymbolCounters::Get(Symbol::nanosleep), 2U);
    EXPECT_EQ(SymbolCounters::Get(Symbol::clock_nanosleep), 1U);
}

TEST_F(SleepsTest, AbsoluteSleepRecordsTheTimeLeftToItsDeadline)
{
    Sleeps::Record(true);
    timespec now{};
    ASSERT_EQ(::clock_gettime(CLOCK_MONOTONIC, &now), 0);
    const auto future = ToTimespec(ToDuration(now) + 10s);
    const auto past = ToTimespec(ToDuration(now) - 1s);
    EXPECT_EQ(::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &future, nullptr), 0);
    EXPECT_EQ(::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &past, nullptr), 0);

    const auto recorded = Sleeps::Recorded();
    ASSERT_EQ(recorded.size(), 2U);
    EXPECT_LE(recorded[0], nanoseconds(10s));
    EXPECT_GT(recorded[0], nanoseconds(9s));
    EXPECT_EQ(recorded[1], nanoseconds::zero());
}

TEST_F(SleepsTest, InterruptedSleepReportsTheTimeLeft)
{
    struct Case {
        nanoseconds remaining;
        nanoseconds reported;
    };
    // The time left is capped at the requested time.
    for (const auto& c : {Case{3s, 3s}, Case{20s, 10s}}) {
        SCOPED_TRACE(c.remaining.count());
        Sleeps::Record(true);
        const auto request = ToTimespec(10s);

        Sleeps::InterruptNext(c.remaining);
        timespec left{};
        errno = 0;
        EXPECT_EQ(::nanosleep(&request, &left), -1);
        EXPECT_EQ(errno, EINTR);
        EXPECT_EQ(ToDuration(left), c.reported);
        EXPECT_EQ(::nanosleep(&left, nullptr), 0);

        Sleeps::InterruptNext(c.remaining);
        left = timespec{};
        EXPECT_EQ(::clock_nanosleep(CLOCK_MONOTONIC, 0, &request, &left), EINTR);
        EXPECT_EQ(ToDuration(left), c.reported);

        EXPECT_EQ(Sleeps::Recorded(), (std::vector<nanoseconds>{10s, c.reported, 10s}));
    }
}

TEST_F(SleepsTest, InvalidRequestIsRefused)
{
    Sleeps::Record(true);
    const timespec invalid{0, 1'000'000'000};
    errno = 0;
    EXPECT_EQ(::nanosleep(&invalid, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(::clock_nanosleep(CLOCK_MONOTONIC, 0, &invalid, nullptr), EINVAL);
    EXPECT_TRUE(Sleeps::Recorded().empty());
}

TEST_F(SleepsTest, SleepsPassThroughWhenNotRecording)
{
    Sleeps::Record(true);
    Sleeps::Record(false);
    EXPECT_FALSE(Sleeps::IsRecording());
    const auto tiny = ToTimespec(1ms);
    EXPECT_EQ(::nanosleep(&tiny, nullptr), 0);
    EXPECT_EQ(::clock_nanosleep(CLOCK_MONOTONIC, 0, &tiny, nullptr), 0);
    EXPECT_TRUE(Sleeps::Recorded().empty());
    EXPECT_EQ(SymbolCounters::Get(Symbol::nanosleep), 0U);
    EXPECT_EQ(SymbolCounters::Get(Symbol::clock_nanosleep), 0U);
}

} // namespace
