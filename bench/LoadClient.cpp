// One client of the load run (bench_load starts many): loads the plugin in the library role,
// subscribes to the daemon's large-table and matrix edges, takes the time each of their records
// is stored and reads which update it came from. It says "ready" once every subscription
// brought its first record, and reports everything when told to stop (standard input closed,
// or SIGTERM):
//   edge K KIND NAME      each subscribed edge: its number, table or matrix, its name
//   record K MARK NS      each record stored, in order: the edge, its update mark (-1 when the
//                         data moves the probe as no mark does), CLOCK_MONOTONIC ns
//   end
#include "UpdateMark.hpp"

#include "Common/Event/DataRegistered.hpp"
#include "Common/EventSystem/EventManagerTemplates.hpp"
#include "Common/TransformTypeMatrix.hpp"
#include "Common/TransformTypeTable.hpp"

#include "VXR/Core/TypeIdentity.hpp"
#include "VXR/PluginSystem/Library/ClientHost.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace VXR::ImagePipeline::Bench {

namespace {

using Clock = std::chrono::steady_clock;
using Event::Transform::DataRegistered;
using GraphSystem::EdgeID;
using PluginSystem::Library::ClientHost;

constexpr auto kFirstRecordsTimeout = std::chrono::seconds(60);

struct Watched {
    EdgeID edge;
    bool table;
    // The destination picture's size, to read the probe's move in pixels.
    double width;
    double height;
};

struct Arrival {
    std::size_t edge;
    std::int64_t mark;
    std::int64_t ns;
};

// Runs on the core thread as each record is stored, so the probe maps that very record.
class ArrivalLog final : public EventSystem::IEventListener<DataRegistered> {
public:
    ArrivalLog(ClientHost& host, std::vector<Watched> edges)
        : m_Host(host), m_Edges(std::move(edges)), m_Counts(m_Edges.size(), 0)
    {
        m_Arrivals.reserve(std::size_t{1} << 16);
    }

    void OnEvent(const DataRegistered& event) override
    {
        const auto now = Clock::now();
        const auto found =
            std::find_if(m_Edges.begin(), m_Edges.end(), [&](const auto& w) { return w.edge == event.edge; });
        if (found == m_Edges.end()) {
            return;
        }
        const auto index = static_cast<std::size_t>(found - m_Edges.begin());
        const std::int64_t mark = ReadMark(*found);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
        {
            const std::lock_guard lock(m_Mutex);
            m_Arrivals.push_back({index, mark, ns});
            ++m_Counts[index];
        }
        m_Changed.notify_all();
    }

    bool WaitForFirstRecords()
    {
        std::unique_lock lock(m_Mutex);
        return m_Changed.wait_for(lock, kFirstRecordsTimeout,
            [&] { return std::all_of(m_Counts.begin(), m_Counts.end(), [](std::size_t n) { return n > 0; }); });
    }

    std::vector<Arrival> Take()
    {
        const std::lock_guard lock(m_Mutex);
        return std::move(m_Arrivals);
    }

private:
    std::int64_t ReadMark(const Watched& watched)
    {
        // Off the centre for the matrix, which scales about it.
        const Coordinate::Cartesian2D probe{watched.table ? 0.5 : 0.6, 0.5};
        ClientHost::Points out;
        if (!m_Host.TransformPoints(watched.edge.GetSrcNodeID(), watched.edge.GetDstNodeID(), {{probe}}, out) ||
            out.size() != 1 || out[0].size() != 1) {
            return -1;
        }
        const auto& moved = out[0][0];
        const auto mark = watched.table ? UpdateMark::ReadShift((moved.x - probe.x) * (watched.width - 1),
                                      (moved.y - probe.y) * (watched.height - 1))
                                : UpdateMark::ReadScale((moved.x - 0.5) / (probe.x - 0.5));
        return mark ? static_cast<std::int64_t>(*mark) : -1;
    }

    ClientHost& m_Host;
    const std::vector<Watched> m_Edges;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<std::size_t> m_Counts;
    std::vector<Arrival> m_Arrivals;
};

bool WriteAll(const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Until standard input ends or SIGTERM comes; the signal is blocked in every thread.
void WaitForStop(int signals)
{
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        if (fds[0].revents != 0) {
            char buffer[256];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                return;
            }
        }
    }
}

int Fail(const std::string& what)
{
    std::cerr << "bench_load_client: " << what << std::endl;
    return 1;
}

int Run(const std::string& socket, int signals)
{
    ClientHost host;
    try {
        host.LoadPlugin(PLUGIN_LIBRARY);
        host.SetUpPlugin();
    } catch (const std::exception& e) {
        return Fail(std::string("the plugin did not load: ") + e.what());
    }
    if (!host.ConnectToDaemon(socket, std::chrono::seconds(60))) {
        host.TearDownPlugin();
        return Fail("no graph from the daemon on " + socket);
    }
    const auto graph = host.GetGraph();
    std::vector<Watched> edges;
    for (const auto& [edge, type] : graph->GetEdges()) {
        const bool table = type == Core::TypeHash<TransformTypeTableLargeX1>();
        const auto resolution = graph->GetResolution(edge.GetDstNodeID());
        if ((table || type == Core::TypeHash<TransformTypeMatrix>()) && resolution) {
            edges.push_back({edge, table, static_cast<double>(resolution->width),
                static_cast<double>(resolution->height)});
        }
    }
    std::sort(edges.begin(), edges.end(),
        [](const auto& a, const auto& b) { return a.edge.ToString() < b.edge.ToString(); });
    if (edges.empty()) {
        host.TearDownPlugin();
        return Fail("the daemon's graph has no large-table or matrix edge");
    }

    ArrivalLog log(host, edges);
    host.GetCore().Invoke([&] { host.GetEventManager().AddEventListener<DataRegistered>(&log); });
    bool subscribed = true;
    for (const auto& watched : edges) {
        subscribed = subscribed && host.Subscribe(watched.edge, std::chrono::seconds(60)).has_value();
    }
    const bool ready = subscribed && log.WaitForFirstRecords();
    if (ready) {
        WriteAll("ready\n");
        WaitForStop(signals);
    }
    host.GetCore().Invoke([&] { host.GetEventManager().RemoveEventListener<DataRegistered>(&log); });
    host.TearDownPlugin();
    if (!ready) {
        return Fail(subscribed ? "a subscription brought no record" : "the daemon refused a subscription");
    }

    std::string report;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        report += "edge " + std::to_string(i) + (edges[i].table ? " table " : " matrix ") + edges[i].edge.ToString() +
                  "\n";
    }
    for (const auto& arrival : log.Take()) {
        report += "record " + std::to_string(arrival.edge) + " " + std::to_string(arrival.mark) + " " +
                  std::to_string(arrival.ns) + "\n";
    }
    report += "end\n";
    return WriteAll(report) ? 0 : 1;
}

} // namespace

} // namespace VXR::ImagePipeline::Bench

int main(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "--socket") != 0) {
        std::cerr << "Usage: bench_load_client --socket PATH\n";
        return 2;
    }
    // Blocked before the host starts its threads, so only the stop wait takes it.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    const int signals = signalfd(-1, &stop, SFD_CLOEXEC);
    if (signals < 0) {
        std::cerr << "bench_load_client: signalfd failed: " << std::strerror(errno) << "\n";
        return 1;
    }
    return VXR::ImagePipeline::Bench::Run(argv[2], signals);
}
