// One full transcode of each table shape, in both directions, from the driver's mapped buffer to
// the record published to a subscribed client that drains its socket, beside a plain copy of the
// record's bytes. x_copy is the transcode's time over the copy's.
#include "Common/TransformSystem/TransformTypeManagerBase.hpp"
#include "Common/TransformTypes.hpp"
#include "Service/Backend/KORVEX8/Backend.hpp"
#include "Service/Backend/KORVEX8/DriverQuery.hpp"
#include "Service/Backend/KORVEX8/TransformTranscoderTableBaseTemplate.hpp"
#include "ServiceBase/PluginSystem/PluginAPI.hpp"
#include "ServiceBase/TransformSystem/TransformTypeHandler.hpp"

#include "SimDriver/CameraDriver.hpp"
#include "SimDriver/TransformData.hpp"

#include "VXR/PluginSystem/Service/PluginAPI.hpp"
#include "VXR/PluginSystem/Service/ServiceHost.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace VXR::ImagePipeline::Bench {

namespace {

using namespace ImagePipeline::Service;
using Clock = std::chrono::steady_clock;

// Seconds per copy, by record size, so the transcodes that run after them can state their share.
std::map<std::size_t, double>& CopyTimes()
{
    static std::map<std::size_t, double> times;
    return times;
}

template <typename TTable>
void PlainCopy(benchmark::State& state)
{
    const auto from = std::make_unique<TTable>();
    auto to = std::make_unique<TTable>();
    const auto start = Clock::now();
    for (auto _ : state) {
        // The cast to void* has the record copied as raw bytes, whatever constructors its type
        // has.
        std::memcpy(static_cast<void*>(to.get()), from.get(), sizeof(TTable));
        // Nothing reads the target, so without these two calls the compiler could drop the copy.
        benchmark::DoNotOptimize(to.get());
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (state.iterations() > 0) {
        // The library may call this function several times with growing iteration counts; each
        // call overwrites the entry, so the last one stands.
        CopyTimes()[sizeof(TTable)] = seconds / static_cast<double>(state.iterations());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sizeof(TTable)));
}

// Reads and drops everything the daemon sends until the connection ends.
class DrainingClient {
public:
    // The thread starts in the initializer list and reads m_Fd at once, so m_Fd has to stay
    // declared before m_Thread.
    explicit DrainingClient(int fd) : m_Fd(fd), m_Thread([this] { Drain(); }) {}
    ~DrainingClient()
    {
        ::shutdown(m_Fd, SHUT_RDWR);
        // The shutdown makes a blocked recv return, which ends Drain. Closing comes after the
        // join, since a descriptor closed earlier could be reused by another open while the thread
        // still reads from it.
        m_Thread.join();
        ::close(m_Fd);
    }
    // The object owns a descriptor and a thread that holds its this pointer, so a copy would close
    // the descriptor twice.
    DrainingClient(const DrainingClient&) = delete;
    DrainingClient& operator=(const DrainingClient&) = delete;

private:
    void Drain()
    {
        std::vector<char> buffer(1 << 20);
        // Both end of stream (0) and an error (-1) end the loop. Reading on keeps the socket
        // buffer from staying full and holding up the daemon's sends.
        while (::recv(m_Fd, buffer.data(), buffer.size(), 0) > 0) {
        }
    }

    int m_Fd;
    std::thread m_Thread;
};

// The largest driver grid whose table with the extra column and row fits N points.
template <typename TTable>
constexpr std::pair<std::uint32_t, std::uint32_t> kDriverGrid =
    TTable::kCapacity == kSmallTableSize ? std::pair(128U, 255U) : std::pair(420U, 359U);

// Setup, each publication and teardown run through the daemon's core, while this thread just waits
// for the results. range(0) is 1 for the forward edge and 0 for the reverse one.
template <typename TTable>
void Transcode(benchmark::State& state)
{
    using Transcoder = Impl::TransformTranscoderTableBaseTemplate<TTable>;
    using Query = DriverQuery<merval_transform_tables>;
    const bool forward = state.range(0) != 0;

    // The simulated driver is reached through static functions and shared by all runs, so each run
    // resets it before adding its own transform.
    SimDriver::CameraDriver::Reset();
    // With the extra column and row, 128 by 255 becomes 129 by 256, or 33024 points, and 420 by
    // 359 becomes 421 by 360, or 151560.
    const auto [columns, rows] = kDriverGrid<TTable>;
    // Slightly shrunk, so the inverse grid of each table fits its N points too.
    const auto table = SimDriver::TransformData::MakeTable(
        4, 4, columns, rows, [](double x, double y) { return std::pair{0.9 * x + 3, 0.9 * y + 5}; });
    SimDriver::CameraDriver::AddTransform({0, "dewarp", 0}, SimDriver::TransformType::Table,
        SimDriver::TransformData::TableCollection(std::vector(TTable::kTableCount, table)));

    PluginSystem::Service::ServiceHost daemon;
    PluginSystem::Service::PluginAPI api;
    // The names and channels match those of the edge below, which joins sensor 0 to yuv 0.
    const ResolutionData resolutions{{{"sensor", 0}, {8192, 8192}}, {{"yuv", 0}, {8192, 8192}}};
    TransformEdge edge{"edge", {}, "sensor", 0, "yuv", 0};
    // One descriptor per table, differing only in i: a four-table shape gets 0 to 3, as many as
    // the tables the driver's collection holds.
    for (std::uint8_t i = 0; i < TTable::kTableCount; ++i) {
        edge.transformDescs.push_back({"dewarp", MERVAL_TYPE_TABLE, 0, 0, i, 0.0F});
    }
    // Declared out here so that both outlive the setup call; they are created on the core and
    // released there at the end.
    std::unique_ptr<Backend> backend;
    std::shared_ptr<Transcoder> transcoder;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    // Takes over fds[0]. Being declared after the daemon, it is destroyed first, so its stream
    // ends while the daemon still exists.
    DrainingClient client(fds[0]);
    const bool subscribed = daemon.GetCore().Invoke([&] {
        daemon.GetTransformTypeManager().RegisterTransformTypeBase<TransformSystem::Service::TransformTypeHandler<TTable>>(
            daemon.GetConnectionManager());
        backend = std::make_unique<Backend>(api, [](const Backend::UpdateDetails&) {});
        const auto query = std::make_shared<Query>(*backend, TransformInfo::Make(0, "dewarp", 0));
        // All tables share one query, since every descriptor names the same dewarp step; the
        // vector holds kTableCount pointers to it.
        const std::vector<std::shared_ptr<Query>> queries(TTable::kTableCount, query);
        api.UpdateGraph([&](GraphSystem::ISubGraph& graph) {
            const auto src = graph.AddNode(Space(EnumSpace::SENSOR, 0), std::nullopt);
            const auto dst = graph.AddNode(Space(EnumSpace::YUV, 0), std::nullopt);
            // Built inside the graph update because its setup data takes the subgraph and the two
            // nodes just added.
            transcoder = std::make_shared<Transcoder>(typename Transcoder::SetupData{{edge, graph, api, src, dst}, queries},
                resolutions);
        });
        const auto id = daemon.GetConnectionManager().Adopt(fds[1]);
        const auto& published = forward ? transcoder->GetForwardEdge() : transcoder->GetReverseEdge();
        // The order matters: Register comes after the subscription, so the first publication
        // already has a subscriber. Any step that fails stops the chain and yields false.
        return id && daemon.GetSubscriptionManager().Subscribe(*id, published) && transcoder->Register(published);
    });

    bool ok = subscribed;
    if (!ok) {
        state.SkipWithError("the first publication failed");
    }
    const auto start = Clock::now();
    for (auto _ : state) {
        if (!ok) {
            continue;
        }
        // Invoke hands back the result, so an iteration lasts until the transcode and publish call
        // returns; it does not wait for the client to have read the bytes.
        ok = daemon.GetCore().Invoke([&] {
            return transcoder->TranscodeAndPublishTransformData(
                forward ? transcoder->GetForwardEdge() : transcoder->GetReverseEdge());
        });
        if (!ok) {
            state.SkipWithError("a publication failed");
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto copy = CopyTimes().find(sizeof(TTable));
    if (ok && state.iterations() > 0 && copy != CopyTimes().end() && copy->second > 0) {
        // For example, 2 s over 1000 iterations is 2 ms per transcode; against a copy of 0.5 ms
        // that gives 4. Without a PlainCopy run of this size the counter is left out.
        state.counters["x_copy"] = seconds / static_cast<double>(state.iterations()) / copy->second;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sizeof(TTable)));

    // The transcoder goes before the backend, because the query it was given was made from that
    // backend.
    daemon.GetCore().Invoke([&] {
        const auto& published = forward ? transcoder->GetForwardEdge() : transcoder->GetReverseEdge();
        transcoder->Unregister(published);
        transcoder.reset();
        backend.reset();
    });
}

// PlainCopy comes first so that CopyTimes has the entry Transcode looks up. Transcode is timed by
// the wall clock, as its work runs on the daemon's core and not on the benchmark's thread.
#define VXR_TRANSCODE_BENCH(TTable)                                                                                  \
    BENCHMARK_TEMPLATE(PlainCopy, TTable)->Unit(benchmark::kMicrosecond);                                            \
    BENCHMARK_TEMPLATE(Transcode, TTable)->ArgName("forward")->Arg(0)->Arg(1)->UseRealTime()->Unit(                  \
        benchmark::kMicrosecond)

VXR_TRANSCODE_BENCH(TransformTypeTableSmallX1);
VXR_TRANSCODE_BENCH(TransformTypeTableSmallX2);
VXR_TRANSCODE_BENCH(TransformTypeTableSmallX4);
VXR_TRANSCODE_BENCH(TransformTypeTableLargeX1);
VXR_TRANSCODE_BENCH(TransformTypeTableLargeX2);
VXR_TRANSCODE_BENCH(TransformTypeTableLargeX4);

} // namespace

} // namespace VXR::ImagePipeline::Bench
