#include "SimDriver/Sleeps.hpp"

#include "Interposed.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace SimDriver {
namespace {

using std::chrono::nanoseconds;

constinit std::atomic<bool> g_recording{false};

struct SleepRecord {
    std::mutex mutex;
    std::vector<nanoseconds> recorded;
    std::optional<nanoseconds> interruption;
};

// Never destroyed: sleeps on other threads may still arrive while the process exits.
SleepRecord& Records()
{
    static SleepRecord& record = *new SleepRecord;
    return record;
}

bool IsValid(const timespec& time)
{
    return time.tv_sec >= 0 && time.tv_nsec >= 0 && time.tv_nsec < 1'000'000'000;
}

nanoseconds ToDuration(const timespec& time)
{
    return std::chrono::seconds(time.tv_sec) + nanoseconds(time.tv_nsec);
}

timespec ToTimespec(nanoseconds duration)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((duration - seconds).count())};
}

// Keeps the sleep; when it is to be interrupted, gives the time left to report.
std::optional<nanoseconds> Take(nanoseconds requested)
{
    auto& record = Records();
    std::lock_guard lock(record.mutex);
    record.recorded.push_back(requested);
    auto interruption = std::exchange(record.interruption, std::nullopt);
    if (interruption) {
        return std::clamp(*interruption, nanoseconds::zero(), requested);
    }
    return std::nullopt;
}

// Like clock_nanosleep: the error number is the result, errno is left alone.
int Sleep(clockid_t clock, bool absolute, const timespec* request, timespec* remaining) noexcept
{
    if (request == nullptr) {
        return EFAULT;
    }
    if (!IsValid(*request)) {
        return EINVAL;
    }
    auto requested = ToDuration(*request);
    if (absolute) {
        timespec now{};
        if (clock_gettime(clock, &now) != 0) {
            return EINVAL;
        }
        requested = std::max(requested - ToDuration(now), nanoseconds::zero());
    }
    try {
        const auto left = Take(requested);
        if (!left) {
            return 0;
        }
        // An absolute sleep reports no time left, as libc's does.
        if (remaining != nullptr && !absolute) {
            *remaining = ToTimespec(*left);
        }
        return EINTR;
    } catch (...) {
        return ENOMEM;
    }
}

} // namespace

void Sleeps::Record(bool on)
{
    auto& record = Records();
    std::lock_guard lock(record.mutex);
    if (on) {
        record.recorded.clear();
        record.interruption.reset();
    }
    g_recording.store(on, std::memory_order_release);
}

bool Sleeps::IsRecording()
{
    return g_recording.load(std::memory_order_acquire);
}

std::vector<nanoseconds> Sleeps::Recorded()
{
    auto& record = Records();
    std::lock_guard lock(record.mutex);
    return record.recorded;
}

void Sleeps::InterruptNext(nanoseconds remaining)
{
    auto& record = Records();
    std::lock_guard lock(record.mutex);
    record.interruption = remaining;
}

int Detail::RecordNanosleep(const timespec* request, timespec* remaining) noexcept
{
    const int error = Sleep(CLOCK_MONOTONIC, false, request, remaining);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

int Detail::RecordClockNanosleep(clockid_t clock, int flags, const timespec* request, timespec* remaining) noexcept
{
    return Sleep(clock, (flags & TIMER_ABSTIME) != 0, request, remaining);
}

} // namespace SimDriver
