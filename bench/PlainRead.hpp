/*
 * Times a one-way transfer of a header and packet between two threads over a Unix stream
 * socketpair. PlainRead builds the message once, then sends it in each iteration and waits until
 * the reader thread has taken in every byte, so a single message is in flight at a time. Arrivals
 * carries the reader's message count back to the writer. A run that completes leaves its byte rate
 * in the map behind PlainRates, keyed by packet size without the header.
 */
#pragma once

// A plain write and read of a packet's bytes over a socketpair, the yardstick of the receipt and
// publishing benchmarks, and what they share to wait for arrivals.

#include "Common/Packet/TransformData.hpp"
#include "Common/Network/PacketTypeHandler.hpp"

#include "VXR/GraphSystem/EdgeID.hpp"
#include "VXR/Network/PacketHeader.hpp"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace VXR::ImagePipeline::Bench {

using Clock = std::chrono::steady_clock;

inline constexpr auto kTimeout = std::chrono::seconds(5);
inline const GraphSystem::EdgeID kEdge(
    GraphSystem::NodeID(Space(EnumSpace::SENSOR, 0)), GraphSystem::NodeID(Space(EnumSpace::YUV, 0)), 0);

// Plain-read rates by packet size, so the receipt run after them can state its share.
inline std::map<std::size_t, double>& PlainRates()
{
    static std::map<std::size_t, double> rates;
    return rates;
}

// Gives bytes per second, or 0 when no time has elapsed, which avoids a division by zero. For
// example, 1000 bytes over 500 iterations in 0.5 s gives 1,000,000.
inline double Rate(std::size_t bytes, std::int64_t iterations, Clock::duration elapsed)
{
    const double seconds = std::chrono::duration<double>(elapsed).count();
    return seconds > 0 ? static_cast<double>(bytes) * static_cast<double>(iterations) / seconds : 0;
}

// Counts arrivals, so the writer can wait for the nth one without polling.
class Arrivals {
public:
    void Signal(std::int64_t value)
    {
        {
            std::lock_guard lock(m_Mutex);
            m_Last = value;
        }
        // Notifying after the lock is released spares the woken waiter from blocking on the mutex
        // at once.
        m_Changed.notify_one();
    }

    bool WaitFor(std::int64_t value)
    {
        std::unique_lock lock(m_Mutex);
        // The test is for equality, so the writer must wait for each count before it sends the
        // next message. Starting m_Last at -1 makes a wait for 0 block until the first arrival.
        return m_Changed.wait_for(lock, kTimeout, [&] { return m_Last == value; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::int64_t m_Last = -1;
};

inline bool SendAll(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        // With MSG_NOSIGNAL a closed peer shows up as an error return instead of a SIGPIPE that
        // would end the process.
        const ssize_t written = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

template <typename T>
void PlainRead(benchmark::State& state)
{
    using PacketT = Packet::Transform::Data<T>;
    constexpr std::size_t kMessage = sizeof(Network::PacketHeader) + sizeof(PacketT);

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    const int writeFd = fds[0];
    const int readFd = fds[1];

    // Header and packet as the receipt variant puts them on the wire.
    std::vector<char> message(kMessage);
    Network::PacketHeader header;
    header.size = static_cast<std::uint32_t>(sizeof(PacketT));
    header.packetTypeID = Network::PacketTypeHandler<PacketT>::GetPacketTypeID();
    auto packet = std::make_unique<PacketT>();
    packet->edge = kEdge;
    std::memcpy(message.data(), &header, sizeof(header));
    std::memcpy(message.data() + sizeof(header), packet.get(), sizeof(PacketT));

    Arrivals arrivals;
    std::thread reader([&] {
        std::vector<char> buffer(kMessage);
        for (std::int64_t count = 0;; ++count) {
            std::size_t got = 0;
            // A stream socket keeps no message boundaries, so one read may return only part of a
            // message; the count goes up only once all of it is in.
            while (got < kMessage) {
                const ssize_t n = ::read(readFd, buffer.data() + got, kMessage - got);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    return;
                }
                got += static_cast<std::size_t>(n);
            }
            benchmark::DoNotOptimize(buffer.data());
            arrivals.Signal(count);
        }
    });

    bool ok = true;
    std::int64_t done = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        if (!ok) {
            continue;
        }
        if (!SendAll(writeFd, message.data(), message.size()) || !arrivals.WaitFor(done)) {
            state.SkipWithError("plain read did not complete");
            ok = false;
            continue;
        }
        // Stays in step with the reader's count: the first message waits for 0, the second for 1.
        ++done;
    }
    const auto elapsed = Clock::now() - start;

    // Closing the writing end ends the reader's read with zero bytes.
    close(writeFd);
    // The join comes before readFd is closed and the locals go away, because the thread uses them
    // by reference.
    reader.join();
    close(readFd);

    if (ok && done > 0) {
        PlainRates()[sizeof(PacketT)] = Rate(sizeof(PacketT), done, elapsed);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sizeof(PacketT)));
}

} // namespace VXR::ImagePipeline::Bench
