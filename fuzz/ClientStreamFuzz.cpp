// Arbitrary bytes from the daemon's side of a client's connection, through the client host's real
// receive path with the plugin's library half set up: envelopes, protocol messages and transform
// data packets of every type. Whatever arrives, the client ends the connection cleanly, keeps
// nothing of it and maps points with whatever data it took.

#include "StreamExchange.hpp"

#include "Library/Plugin.hpp"

#include "Common/Event/DataRegistered.hpp"
#include "Common/EventSystem/EventManagerTemplates.hpp"
#include "Common/Log/Log.hpp"

#include "VXR/Network/StreamConnection.hpp"
#include "VXR/PluginSystem/Library/ClientHost.hpp"
#include "VXR/TransformSystem/Library/ITransformTypeHandlerLibrary.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using VXR::Coordinate::Cartesian2D;
using VXR::GraphSystem::EdgeID;
using VXR::GraphSystem::NodeID;
using VXR::PluginSystem::Library::ClientHost;

// What the client holds subscriptions to while a stream is read: data of these edges is taken.
const std::array<EdgeID, 3> kSubscribed = {
    EdgeID(NodeID(VXR::Space(VXR::EnumSpace::SENSOR, 0)), NodeID(VXR::Space(VXR::EnumSpace::YUV, 0))),
    EdgeID(NodeID(VXR::Space(VXR::EnumSpace::YUV, 0)), NodeID(VXR::Space(VXR::EnumSpace::SENSOR, 0))),
    EdgeID(NodeID(VXR::Space(VXR::EnumSpace::YUV, 0)), NodeID(VXR::Space(VXR::EnumSpace::ENCODED, 1)), 2),
};

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "ClientStreamFuzz: %s\n", what);
        std::abort();
    }
}

// One list of each length class: a single point goes point by point, a long list through the
// transformers' list paths.
const ClientHost::Points& PointsToMap()
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    static const ClientHost::Points points = {
        {{0.5, 0.5}},
        {{0.0, 0.0}, {1.0, 1.0}, {0.25, 0.75}, {0.999, 0.001}, {-0.5, 0.5}, {2.0, -3.0}, {nan, 0.5}, {inf, -inf},
            {1e300, -1e300}, {0.125, 0.5}},
        {},
    };
    return points;
}

// A client maps points as soon as new data is announced, on the core thread, along the graph it
// has been sent.
class Mapper final : public VXR::EventSystem::IEventListener<VXR::Event::Transform::DataRegistered> {
public:
    explicit Mapper(ClientHost& host) : m_Host(host) {}

    void OnEvent(const VXR::Event::Transform::DataRegistered& event) override
    {
        const auto& in = PointsToMap();
        ClientHost::Points out;
        if (!m_Host.TransformPoints(event.edge.GetSrcNodeID(), event.edge.GetDstNodeID(), in, out)) {
            return;
        }
        Check(out.size() == in.size(), "a mapping lost a list");
        for (std::size_t i = 0; i < in.size(); ++i) {
            // No transformer gives more than four results a point.
            Check(out[i].size() <= 4 * in[i].size(), "a mapping made up points");
        }
    }

private:
    ClientHost& m_Host;
};

// One client host for the whole run, as in a client process, with the plugin set up.
struct Harness {
    ClientHost host;
    std::unique_ptr<VXR::ImagePipeline::Library::Plugin> plugin;
    Mapper mapper{host};
};

Harness* g_Harness = nullptr;

void CheckNothingKept(ClientHost& host)
{
    auto& connections = host.GetConnectionManager();
    Check(connections.GetConnectionCount() == 0, "the connection outlived the stream");
    Check(VXR::Network::StreamConnection::GetBytesReceiving() == 0, "announced bytes stay reserved");
    Check(connections.GetPacketBytesInUse() == 0, "received packets are still held");
    for (const auto& edge : kSubscribed) {
        Check(!connections.GetSubscribedEdges().Contains(edge), "a subscription outlived the daemon connection");
    }
    host.GetCore().Invoke([&] {
        for (const auto& [id, handler] : host.GetTransformTypeManager().GetTransformTypeHandlers()) {
            auto& cache = dynamic_cast<VXR::TransformSystem::Library::ITransformTypeHandlerLibrary&>(*handler);
            for (const auto& edge : kSubscribed) {
                Check(!cache.HasData(edge), "data outlived the daemon connection");
            }
        }
    });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VXR::Log::s_Enabled = false;
    g_Harness = new Harness;
    g_Harness->host.GetCore().Invoke([] {
        g_Harness->plugin = std::make_unique<VXR::ImagePipeline::Library::Plugin>();
        g_Harness->plugin->OnSetup();
        g_Harness->host.GetEventManager().AddEventListener<VXR::Event::Transform::DataRegistered>(&g_Harness->mapper);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& host = g_Harness->host;
    // Each stream starts from an empty graph, with the subscriptions the daemon had answered.
    host.UpdateGraph([](VXR::GraphSystem::TransformGraph& graph) { graph.Clear(); });
    for (const auto& edge : kSubscribed) {
        host.GetConnectionManager().GetSubscribedEdges().Add(edge);
    }

    int fds[2];
    Check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair failed");
    // Not waiting for the graph: it comes, if at all, in the stream written below.
    host.AdoptDaemonConnection(fds[0], std::chrono::milliseconds(0));
    VXR::Fuzz::Exchange(fds[1], data, size);
    ::close(fds[1]);

    VXR::Fuzz::Settle(host.GetCore());
    CheckNothingKept(host);
    return 0;
}
