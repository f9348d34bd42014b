// Publishing one table record of the largest type to 1, 4 and 16 subscribed clients, from the
// daemon's RegisterTransformData to the record in every client's cache, beside a plain write and
// read of the same bytes over a socketpair.
#include "PlainRead.hpp"

#include "Common/TransformSystem/TransformTypeManagerBase.hpp"
#include "Common/TransformTypes.hpp"
#include "LibraryBase/TransformSystem/TransformTypeHandler.hpp"
#include "ServiceBase/PluginSystem/PluginAPI.hpp"
#include "ServiceBase/TransformSystem/TransformTypeHandler.hpp"

#include "support/LibraryHost.hpp"

#include "VXR/PluginSystem/Service/PluginAPI.hpp"
#include "VXR/PluginSystem/Service/ServiceHost.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <sys/socket.h>

namespace VXR::ImagePipeline::Bench {

namespace {

using Event::Transform::DataRegistered;
using Table = TransformTypeTableLargeX4;

// One subscriber with a library host of its own. Its listener turns DataRegistered events into
// timestamps that Publish can wait for.
struct Client {
    struct Listener : EventSystem::IEventListener<DataRegistered> {
        void OnEvent(const DataRegistered& event) override { arrivals.Signal(event.timestamp); }
        Arrivals arrivals;
    };

    Testing::LibraryHost host;
    Listener listener;

    Client()
    {
        // Handler and listener are in place before Publish hands this client a socket, so the
        // first record already finds both.
        host.core.Invoke([&] {
            host.transformTypes.RegisterTransformTypeBase<TransformSystem::TransformTypeHandler<Table>>(host.connections);
            host.events.AddEventListener<DataRegistered>(&listener);
        });
        // Publish subscribes the connection on the daemon's side directly, without a request over
        // the socket, so this side has to note the edge itself.
        host.connections.GetSubscribedEdges().Add(kEdge);
    }
    ~Client()
    {
        // The listener is a member declared after the host and dies before it, so it is detached
        // first. The type handler goes last, after the wait for the connections to close, because
        // it was registered with them.
        host.core.Invoke([&] { host.events.RemoveEventListener<DataRegistered>(&listener); });
        host.connections.CloseAll();
        Testing::WaitOnCore(host.core, [&] { return host.connections.GetConnectionCount() == 0; });
        host.core.Invoke([&] { host.transformTypes.UnregisterTransformType<Table>(); });
    }
};

// An iteration ends when the last client has signalled the record, so the time covers the whole
// fan-out and not just the daemon's call.
void Publish(benchmark::State& state)
{
    const auto clientCount = static_cast<std::size_t>(state.range(0));
    PluginSystem::Service::ServiceHost daemon;
    const PluginSystem::Service::PluginAPI api;
    daemon.GetCore().Invoke([&] {
        daemon.GetTransformTypeManager().RegisterTransformTypeBase<TransformSystem::Service::TransformTypeHandler<Table>>(
            daemon.GetConnectionManager());
        // The edge carries the type hash of Table and has to be in the graph before the clients
        // are subscribed to it below.
        api.UpdateGraph([](GraphSystem::ISubGraph& graph) {
            graph.AddNode(Space(EnumSpace::SENSOR, 0), std::nullopt);
            graph.AddNode(Space(EnumSpace::YUV, 0), std::nullopt);
            graph.AddEdge(kEdge.GetSrcNodeID(), kEdge.GetDstNodeID(), Core::TypeHash<Table>());
        });
    });
    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t i = 0; i < clientCount; ++i) {
        auto client = std::make_unique<Client>();
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            state.SkipWithError("socketpair failed");
            return;
        }
        client->host.connections.Adopt(fds[1]);
        daemon.GetCore().Invoke([&] {
            const auto id = daemon.GetConnectionManager().Adopt(fds[0]);
            daemon.GetSubscriptionManager().Subscribe(id.value_or(0), kEdge);
        });
        clients.push_back(std::move(client));
    }

    const auto record = std::make_unique<Table>();
    bool ok = true;
    std::int32_t timestamp = 0;
    Clock::duration busy{};
    for (auto _ : state) {
        if (!ok) {
            continue;
        }
        // The source builds its record before it publishes; that is not publishing's cost.
        state.PauseTiming();
        // RegisterTransformData takes the record over, so each publication needs a fresh one.
        auto copy = std::make_unique<Table>(*record);
        // Counting up from 1 gives each publication its own number to wait for; after the loop the
        // same variable is the number of publications.
        ++timestamp;
        state.ResumeTiming();
        const auto start = Clock::now();
        const bool published = daemon.GetCore().Invoke(
            [&] { return api.RegisterTransformData(kEdge, timestamp, std::move(copy)); });
        for (const auto& client : clients) {
            // A failed publication or a missed arrival turns ok false, and the short circuit then
            // skips the remaining waits.
            ok = ok && published && client->listener.arrivals.WaitFor(timestamp);
        }
        busy += Clock::now() - start;
        if (!ok) {
            state.SkipWithError("a client did not get the record");
        }
    }
    const std::size_t bytes = sizeof(Packet::Transform::Data<Table>);
    // Every client receives its own packet, so 16 clients count 16 packets per publication.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes * clientCount));
    const auto plain = PlainRates().find(bytes);
    // The rate is there only if PlainRead ran for this size, so a filtered run leaves the counters
    // out.
    if (ok && timestamp > 0 && plain != PlainRates().end() && plain->second > 0) {
        // One publication to every client against one plain write and read, measured in the same run.
        const double publication = std::chrono::duration<double>(busy).count() / timestamp;
        // Bytes over bytes per second gives seconds per packet. If a publication to 4 clients
        // takes 400 us and a plain packet 100 us, x_plain is 4 and x_plain_per_client is 1.
        const double plainPacket = static_cast<double>(bytes) / plain->second;
        state.counters["x_plain"] = publication / plainPacket;
        state.counters["x_plain_per_client"] = publication / plainPacket / static_cast<double>(clientCount);
    }
    clients.clear();
}

// Registered ahead of Publish, so its rate is known when Publish looks it up.
BENCHMARK_TEMPLATE(PlainRead, Table)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Publish)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

} // namespace VXR::ImagePipeline::Bench
