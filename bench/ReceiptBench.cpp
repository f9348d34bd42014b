// Receipt of one table packet, from the socket write to the record in the client's cache, beside
// a plain read of the same bytes from the same kind of socketpair.
#include "Common/TransformSystem/TransformTypeManagerBase.hpp"
#include "Common/TransformTypes.hpp"
#include "LibraryBase/TransformSystem/TransformTypeHandler.hpp"

#include "support/LibraryHost.hpp"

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

namespace {

using Event::Transform::DataRegistered;
using GraphSystem::EdgeID;
using GraphSystem::NodeID;
using Packet::Transform::Data;
using TransformSystem::TransformTypeHandler;
using TransformSystem::TransformTypeHandlerBase;
using Clock = std::chrono::steady_clock;

constexpr auto kTimeout = std::chrono::seconds(5);
const EdgeID kEdge(NodeID(Space(EnumSpace::SENSOR, 0)), NodeID(Space(EnumSpace::YUV, 0)), 0);

// Plain-read rates by packet size, so the receipt run after them can state its share.
std::map<std::size_t, double>& PlainRates()
{
    static std::map<std::size_t, double> rates;
    return rates;
}

double Rate(std::size_t bytes, std::int64_t iterations, Clock::duration elapsed)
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
        m_Changed.notify_one();
    }

    bool WaitFor(std::int64_t value)
    {
        std::unique_lock lock(m_Mutex);
        return m_Changed.wait_for(lock, kTimeout, [&] { return m_Last == value; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::int64_t m_Last = -1;
};

struct RegisteredListener : EventSystem::IEventListener<DataRegistered> {
    void OnEvent(const DataRegistered& event) override
    {
        if (event.edge == kEdge) {
            arrivals.Signal(event.timestamp);
        }
    }
    Arrivals arrivals;
};

template <typename T>
void Receipt(benchmark::State& state)
{
    using PacketT = Data<T>;
    Testing::LibraryHost host;
    Testing::PacketWriter writer(host.connections);
    RegisteredListener listener;
    host.core.Invoke([&] {
        host.transformTypes.RegisterTransformTypeBase<TransformTypeHandler<T>>(host.connections);
        host.events.AddEventListener<DataRegistered>(&listener);
    });

    auto packet = std::make_unique<PacketT>();
    packet->edge = kEdge;
    auto& marker = packet->data.tables[T::kTableCount - 1].info.pointCount;

    // The first arrival creates the cache entry; later ones replace it, as in steady use.
    writer.Write(*packet);
    bool ok = listener.arrivals.WaitFor(0);
    if (!ok) {
        state.SkipWithError("first packet never arrived");
    }

    std::int64_t done = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        if (!ok) {
            continue;
        }
        ++packet->timestamp;
        marker = static_cast<std::uint32_t>(packet->timestamp);
        writer.Write(*packet);
        if (!listener.arrivals.WaitFor(packet->timestamp)) {
            state.SkipWithError("packet never reached the cache");
            ok = false;
            continue;
        }
        ++done;
    }
    const auto elapsed = Clock::now() - start;

    if (ok && done > 0) {
        const auto record = host.core.Invoke([&] {
            const auto& handlers = host.transformTypes.GetTransformTypeHandlers();
            auto& handler = dynamic_cast<TransformTypeHandler<T>&>(*handlers.at(TransformTypeHandlerBase<T>::GetTransformTypeID()));
            return handler.GetCache().GetTransformData(kEdge);
        });
        if (!record || record->tables[T::kTableCount - 1].info.pointCount != marker) {
            state.SkipWithError("cache holds another record than the last one written");
        }
        const auto plain = PlainRates().find(sizeof(PacketT));
        if (plain != PlainRates().end() && plain->second > 0) {
            // Percent, since the console would print a fraction with a milli suffix.
            state.counters["pct_of_plain"] = 100.0 * Rate(sizeof(PacketT), done, elapsed) / plain->second;
        }
    }

    host.core.Invoke([&] { host.events.RemoveEventListener<DataRegistered>(&listener); });
    host.connections.CloseAll();
    if (!Testing::WaitOnCore(host.core, [&] { return host.connections.GetConnectionCount() == 0; })) {
        state.SkipWithError("connections did not close");
    }
    host.core.Invoke([&] { host.transformTypes.UnregisterTransformType<T>(); });
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sizeof(PacketT)));
}

bool SendAll(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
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
    using PacketT = Data<T>;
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
        ++done;
    }
    const auto elapsed = Clock::now() - start;

    // Closing the writing end ends the reader's read with zero bytes.
    close(writeFd);
    reader.join();
    close(readFd);

    if (ok && done > 0) {
        PlainRates()[sizeof(PacketT)] = Rate(sizeof(PacketT), done, elapsed);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sizeof(PacketT)));
}

// Each size's plain read runs just before its receipt, so the share compares neighbours in time.
#define VXR_RECEIPT_PAIR(T)                                                                                           \
    BENCHMARK_TEMPLATE(PlainRead, T)->UseRealTime()->Unit(benchmark::kMicrosecond);                                 \
    BENCHMARK_TEMPLATE(Receipt, T)->UseRealTime()->Unit(benchmark::kMicrosecond)

VXR_RECEIPT_PAIR(TransformTypeTableSmallX1);
VXR_RECEIPT_PAIR(TransformTypeTableSmallX2);
VXR_RECEIPT_PAIR(TransformTypeTableSmallX4);
VXR_RECEIPT_PAIR(TransformTypeTableLargeX1);
VXR_RECEIPT_PAIR(TransformTypeTableLargeX2);
VXR_RECEIPT_PAIR(TransformTypeTableLargeX4);

} // namespace

} // namespace VXR::ImagePipeline::Bench
