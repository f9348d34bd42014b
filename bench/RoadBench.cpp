// The whole road of one driver update: from the simulated driver's notification, through the
// daemon and a client as two processes, to the new record in the client's cache; beside a plain
// write and read of the same bytes over a socketpair.
#include "PlainRead.hpp"
#include "PlayUpdate.hpp"
#include "SingleOpticScenario.hpp"

#include "support/DaemonRun.hpp"
#include "support/DeviceServices.hpp"

#include "Common/Event/DataRegistered.hpp"
#include "Common/EventSystem/EventManagerTemplates.hpp"
#include "Common/TransformTypeMatrix.hpp"
#include "Common/TransformTypeTable.hpp"

#include "VXR/Core/TypeIdentity.hpp"
#include "VXR/PluginSystem/Library/ClientHost.hpp"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace VXR::ImagePipeline::Bench {

namespace {

using Event::Transform::DataRegistered;
using GraphSystem::EdgeID;
using PluginSystem::Library::ClientHost;

// The forward table direction builds an inverse table in the daemon, which takes its time.
constexpr auto kRoadTimeout = std::chrono::seconds(10);

// Updates played on request: 0 and 1 turn the rotation matrix and back, 2 and 3 turn the
// straightening table one way and the other.
std::string MakeScenario()
{
    const SingleOpticScenario scenario;
    const auto rotation = [](boost::json::array matrix) {
        return SingleOpticScenario::Update({SingleOpticScenario::Rotation(std::move(matrix))}, {"trfm_rotate"});
    };
    const auto straightening = [&](double degrees) {
        return SingleOpticScenario::Update(
            {scenario.Straightening(Turn(degrees, 1920, 1080))}, {"horizon_straightening"});
    };
    return scenario.Text({rotation({-1, 0, 0, -1, 1919, 1079}), rotation({1, 0, 0, 1, 0, 0}), straightening(-1),
        straightening(1)});
}

// Takes the time on the core thread as the record of the watched edge is stored.
class RecordWatch : public EventSystem::IEventListener<DataRegistered> {
public:
    void Watch(const EdgeID& edge)
    {
        std::lock_guard lock(m_Mutex);
        m_Edge = edge;
    }
    std::uint64_t Count()
    {
        std::lock_guard lock(m_Mutex);
        return m_Count;
    }
    // The arrival after `count` records, with the number of records that had come by then.
    std::optional<std::pair<Clock::time_point, std::uint64_t>> WaitAfter(std::uint64_t count)
    {
        std::unique_lock lock(m_Mutex);
        if (!m_Changed.wait_for(lock, kRoadTimeout, [&] { return m_Count > count; })) {
            return std::nullopt;
        }
        return std::pair{m_Arrival, m_Count};
    }

    // True once no record has come for `quiet`, within the timeout.
    bool Settle(std::chrono::milliseconds quiet)
    {
        const auto deadline = Clock::now() + kRoadTimeout;
        std::unique_lock lock(m_Mutex);
        for (auto count = m_Count; Clock::now() < deadline; count = m_Count) {
            if (!m_Changed.wait_for(lock, quiet, [&] { return m_Count != count; })) {
                return true;
            }
        }
        return false;
    }

    void OnEvent(const DataRegistered& event) override
    {
        const auto now = Clock::now();
        {
            std::lock_guard lock(m_Mutex);
            if (event.edge != m_Edge) {
                return;
            }
            m_Arrival = now;
            ++m_Count;
        }
        m_Changed.notify_all();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    EdgeID m_Edge;
    std::uint64_t m_Count = 0;
    Clock::time_point m_Arrival;
};

// The device's services, the daemon and this process's client, set up once for every benchmark.
class Road {
public:
    static Road* Open(std::string& error)
    {
        static std::string failure;
        if (!Instance() && failure.empty()) {
            auto road = std::make_unique<Road>();
            failure = road->m_Failure;
            if (failure.empty()) {
                Instance() = std::move(road);
            }
        }
        error = failure;
        return Instance().get();
    }
    // Ends the client before the daemon and the bus, while every library is still loaded.
    static void Close() { Instance().reset(); }

    Road()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vxr-road.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            m_Failure = "mkdtemp failed";
            return;
        }
        m_Dir = pattern;
        const std::string scenario = MakeScenario();
        std::ofstream((m_Dir / "scenario.json").string()) << scenario;
        m_Services = std::make_unique<Testing::ServicesRun>(scenario);
        if (!m_Services->Ready()) {
            m_Failure = "the device services did not start: " + m_Services->Errors();
            return;
        }
        // Nothing more goes to the daemon's standard output once it serves, so its pipe never fills.
        m_Daemon = std::make_unique<Testing::DaemonRun>(m_Services->Address(), (m_Dir / "scenario.json").string(),
            (m_Dir / "daemon.sock").string(), Testing::DaemonRun::Environment{{"VXR_SIM_CONTROL", Control()}},
            std::vector<std::string>{"--log-level", "error"});
        if (!m_Daemon->Serving()) {
            m_Failure = "the daemon did not serve";
            return;
        }
        try {
            m_Client.LoadPlugin(PLUGIN_LIBRARY);
            m_Client.SetUpPlugin();
            m_SetUp = true;
        } catch (const std::exception& e) {
            m_Failure = std::string("the plugin did not load: ") + e.what();
            return;
        }
        if (!m_Client.ConnectToDaemon((m_Dir / "daemon.sock").string())) {
            m_Failure = "the client did not connect";
            return;
        }
        m_Client.GetCore().Invoke([&] { m_Client.GetEventManager().AddEventListener<DataRegistered>(&m_Records); });
        m_Listening = true;
    }
    ~Road()
    {
        if (m_Listening) {
            m_Client.GetCore().Invoke(
                [&] { m_Client.GetEventManager().RemoveEventListener<DataRegistered>(&m_Records); });
        }
        if (m_SetUp) {
            m_Client.TearDownPlugin();
        }
        m_Daemon.reset();
        m_Services.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_Dir, ignored);
    }
    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;

    std::string Control() const { return (m_Dir / "control.sock").string(); }
    ClientHost& Client() { return m_Client; }
    RecordWatch& Records() { return m_Records; }

    // The pipeline's way along the step is from the earlier space to the later one.
    std::optional<EdgeID> FindEdge(std::uint64_t type, bool forward) const
    {
        for (const auto& [edge, edgeType] : m_Client.GetGraph()->GetEdges()) {
            const auto src = edge.GetSrcNodeID().GetEnumSpace();
            const auto dst = edge.GetDstNodeID().GetEnumSpace();
            if (edgeType == type && src && dst && (*src < *dst) == forward) {
                return edge;
            }
        }
        return std::nullopt;
    }

private:
    static std::unique_ptr<Road>& Instance()
    {
        static std::unique_ptr<Road> road;
        return road;
    }

    std::string m_Failure;
    std::filesystem::path m_Dir;
    std::unique_ptr<Testing::ServicesRun> m_Services;
    std::unique_ptr<Testing::DaemonRun> m_Daemon;
    ClientHost m_Client;
    RecordWatch m_Records;
    bool m_SetUp = false;
    bool m_Listening = false;
};

// range(0): 1 for the pipeline's direction of the step, 0 for the way back.
template <typename T>
void RoadLatency(benchmark::State& state)
{
    std::string error;
    auto* road = Road::Open(error);
    const auto edge = road != nullptr ? road->FindEdge(Core::TypeHash<T>(), state.range(0) == 1) : std::nullopt;
    if (road == nullptr || !edge) {
        state.SkipWithError(road == nullptr ? error.c_str() : "the daemon's graph has no edge of this type");
        return;
    }
    const std::size_t updates[2] = {std::is_same_v<T, TransformTypeMatrix> ? 0U : 2U,
        std::is_same_v<T, TransformTypeMatrix> ? 1U : 3U};
    auto& records = road->Records();
    records.Watch(*edge);
    // A subscription brings the current data and a fresh reading, more while the daemon still
    // settles the last unsubscription; the updates start once none come.
    const auto before = records.Count();
    const auto subscription = road->Client().Subscribe(*edge);
    if (!subscription || !records.WaitAfter(before) || !records.Settle(std::chrono::milliseconds(100))) {
        state.SkipWithError("the subscription brought no data");
    }

    std::vector<double> latencies;
    for (auto _ : state) {
        const auto count = records.Count();
        const auto notified = PlayUpdate(road->Control(), updates[latencies.size() % 2]);
        const auto arrival = notified ? records.WaitAfter(count) : std::nullopt;
        if (!arrival) {
            state.SkipWithError(notified ? "no record came after the update" : "the device did not play the update");
            break;
        }
        if (arrival->second != count + 1 || arrival->first < *notified) {
            state.SkipWithError("one update brought more than one record");
            break;
        }
        const double seconds = std::chrono::duration<double>(arrival->first - *notified).count();
        state.SetIterationTime(seconds);
        latencies.push_back(seconds);
    }
    if (subscription) {
        road->Client().Unsubscribe(*subscription);
    }
    records.Watch(EdgeID());

    const std::size_t bytes = sizeof(Packet::Transform::Data<T>);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    if (state.error_occurred() || latencies.empty()) {
        return;
    }
    std::nth_element(latencies.begin(), latencies.begin() + latencies.size() / 2, latencies.end());
    const double median = latencies[latencies.size() / 2];
    state.counters["median_us"] = median * 1e6;
    const auto plain = PlainRates().find(bytes);
    if (plain != PlainRates().end() && plain->second > 0) {
        // The median road against the mean plain write and read of the same bytes, measured in the same run.
        state.counters["x_raw"] = median / (static_cast<double>(bytes) / plain->second);
    }
}

// Each type's plain read runs just before its road, so the ratio compares neighbours in time.
#define VXR_ROAD_PAIR(T)                                                                                              \
    BENCHMARK_TEMPLATE(PlainRead, T)->UseRealTime()->Unit(benchmark::kMicrosecond);                                 \
    BENCHMARK_TEMPLATE(RoadLatency, T)->ArgName("forward")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond)

VXR_ROAD_PAIR(TransformTypeMatrix);
VXR_ROAD_PAIR(TransformTypeTableLargeX1);

} // namespace

} // namespace VXR::ImagePipeline::Bench

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    VXR::ImagePipeline::Bench::Road::Close();
    benchmark::Shutdown();
    return 0;
}
