// The client host: loads the image-pipeline plugin in the library role, gets the graph from a
// daemon over its Unix socket, subscribes to every edge, receives the transform data and maps
// points from the sensor to the encoded picture and back.
#include "DemoTransforms.hpp"

#include "Common/Log/Log.hpp"

#include "VXR/GraphSystem/ISubGraph.hpp"
#include "VXR/PluginSystem/Library/ClientHost.hpp"
#include "VXR/PluginSystem/Service/PluginBase.hpp"
#include "VXR/PluginSystem/Service/ServiceHost.hpp"
#include "VXR/TransformSystem/Library/ITransformTypeHandlerLibrary.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <stdexcept>
#include <thread>

namespace VXR::Tools::Client {

namespace {

using PluginSystem::Library::ClientHost;

// Stands in for the daemon's plugin: serves the demo's graph and publishes an edge's record
// when a client subscribes to it.
class DemoPublisher final : public PluginSystem::Service::PluginBase {
public:
    explicit DemoPublisher(std::vector<DemoEdge> edges) : m_Edges(std::move(edges)) {}

    void OnSetup() override
    {
        RegisterDemoTypes(GetPluginAPI());
        GetPluginAPI().UpdateGraph([this](GraphSystem::ISubGraph& graph) {
            for (const auto& e : m_Edges) {
                for (const auto& node : {e.edge.GetSrcNodeID(), e.edge.GetDstNodeID()}) {
                    graph.AddNode(Space(*node.GetEnumSpace(), node.GetSpaceIndex()), GetDemoResolution(node));
                }
                graph.AddEdge(e.edge.GetSrcNodeID(), e.edge.GetDstNodeID(), e.transformTypeID);
            }
        });
    }

    void OnTeardown() override { UnregisterDemoTypes(GetPluginAPI()); }

    void OnEdgeSubscribed(const GraphSystem::EdgeID& edge) override
    {
        for (const auto& e : m_Edges) {
            if (e.edge == edge) {
                e.publish(GetPluginAPI());
            }
        }
    }

    void OnEdgeUnsubscribed(const GraphSystem::EdgeID&) override {}

private:
    std::vector<DemoEdge> m_Edges;
};

// A private directory for the daemon's socket, removed at the end.
class SocketDirectory {
public:
    SocketDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vxr-demo-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a directory for the daemon's socket");
        }
        m_Directory = pattern;
    }
    ~SocketDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_Directory, ignored);
    }
    SocketDirectory(const SocketDirectory&) = delete;
    SocketDirectory& operator=(const SocketDirectory&) = delete;

    std::string GetSocketPath() const { return (m_Directory / "vxr.sock").string(); }

private:
    std::filesystem::path m_Directory;
};

std::string TypeName(ClientHost& host, std::uint64_t transformTypeID)
{
    return host.GetCore().Invoke([&] {
        const auto& handlers = host.GetTransformTypeManager().GetTransformTypeHandlers();
        const auto it = handlers.find(transformTypeID);
        return it == handlers.end() ? std::string("unknown type") : it->second->GetTransformTypeName();
    });
}

bool HasData(ClientHost& host, const DemoEdge& edge)
{
    return host.GetCore().Invoke([&] {
        const auto& handlers = host.GetTransformTypeManager().GetTransformTypeHandlers();
        const auto it = handlers.find(edge.transformTypeID);
        auto* handler = it == handlers.end()
                            ? nullptr
                            : dynamic_cast<TransformSystem::Library::ITransformTypeHandlerLibrary*>(it->second.get());
        return handler != nullptr && handler->HasData(edge.edge);
    });
}

std::string Text(const Coordinate::Cartesian2D& p)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(4) << "(" << p.x << ", " << p.y << ")";
    return text.str();
}

void PrintPath(const std::vector<GraphSystem::EdgeID>& path, const std::vector<DemoEdge>& edges)
{
    for (const auto& step : path) {
        for (const auto& edge : edges) {
            if (edge.edge == step) {
                std::cout << "    " << step.ToString() << "  [" << edge.transformTypeName << "]\n";
            }
        }
    }
}

bool Transform(ClientHost& host, const std::vector<DemoEdge>& edges, const GraphSystem::NodeID& from,
    const GraphSystem::NodeID& to, const std::vector<Coordinate::Cartesian2D>& points,
    std::vector<Coordinate::Cartesian2D>& mapped)
{
    ClientHost::Points out;
    std::vector<GraphSystem::EdgeID> path;
    if (!host.TransformPoints(from, to, {points}, out, &path)) {
        std::cout << "  transforming from " << from.ToString() << " to " << to.ToString() << " failed\n";
        return false;
    }
    mapped = out.at(0);
    std::cout << "  " << from.ToString() << " -> " << to.ToString() << " along " << path.size() << " edges:\n";
    PrintPath(path, edges);
    std::cout << "  " << points.size() << " points in, " << mapped.size() << " out\n";
    return true;
}

int Run()
{
    const auto edges = MakeDemoEdges();
    const SocketDirectory directory;
    PluginSystem::Service::ServiceHost daemon;
    daemon.SetPlugin(std::make_unique<DemoPublisher>(edges));
    daemon.SetUpPlugin();
    daemon.Listen(directory.GetSocketPath());

    ClientHost host;
    host.LoadPlugin(IMAGEPIPELINE_PLUGIN);
    host.SetUpPlugin();
    std::cout << "Plugin set up: " << host.GetTransformTypeManager().GetTransformTypeHandlers().size()
              << " transform types, " << host.GetTransformerManager().GetTransformerHandlers().size()
              << " transformers\n";

    if (!host.ConnectToDaemon(directory.GetSocketPath())) {
        std::cout << "The daemon sent no graph\n";
        return 1;
    }
    const auto graph = host.GetGraph();
    std::cout << "Graph received from the daemon: " << graph->GetNodes().size() << " nodes, "
              << graph->GetEdges().size() << " edges\n";
    std::map<std::string, GraphSystem::EdgeID> byName;
    for (const auto& [edge, type] : graph->GetEdges()) {
        byName.emplace(edge.ToString(), edge);
    }
    std::vector<std::uint32_t> subscriptions;
    for (const auto& [name, edge] : byName) {
        const auto id = host.Subscribe(edge);
        if (!id) {
            std::cout << "    subscription to " << name << " refused\n";
            return 1;
        }
        subscriptions.push_back(*id);
    }

    std::cout << "Transform data received for the subscribed edges:\n";
    for (const auto& edge : edges) {
        bool arrived = false;
        for (int i = 0; i < 5000 && !(arrived = HasData(host, edge)); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::cout << "    " << edge.edge.ToString() << "  [" << TypeName(host, edge.transformTypeID) << "] "
                  << edge.packetBytes << " bytes" << (arrived ? "" : "  MISSING") << "\n";
        if (!arrived) {
            return 1;
        }
    }

    const GraphSystem::NodeID sensor(Space(EnumSpace::SENSOR, 0));
    const GraphSystem::NodeID yuv(Space(EnumSpace::YUV, 0));
    const GraphSystem::NodeID encoded(Space(EnumSpace::ENCODED, 0));
    // The last point lies outside the sensor picture: no table cell holds it, so it is dropped.
    const std::vector<Coordinate::Cartesian2D> points = {{0.5, 0.5}, {0.0, 0.0}, {0.25, 0.75}, {0.9, 0.1}, {1.2, 0.5}};

    std::cout << "\nSensor to encoded picture:\n";
    std::vector<Coordinate::Cartesian2D> atEncoded;
    std::vector<Coordinate::Cartesian2D> atYuv;
    if (!Transform(host, edges, sensor, encoded, points, atEncoded) || !Transform(host, edges, sensor, yuv, points, atYuv)) {
        return 1;
    }
    std::cout << "  sensor              yuv                 encoded\n";
    for (std::size_t i = 0; i < atEncoded.size(); ++i) {
        std::cout << "  " << std::left << std::setw(20) << Text(points[i]) << std::setw(20) << Text(atYuv[i])
                  << Text(atEncoded[i]) << "\n";
    }

    std::cout << "\nBack from the encoded picture to YUV (the dewarp table has no way back):\n";
    std::vector<Coordinate::Cartesian2D> back;
    if (!Transform(host, edges, encoded, yuv, atEncoded, back)) {
        return 1;
    }
    double worst = 0;
    for (std::size_t i = 0; i < back.size(); ++i) {
        const double error = std::hypot(back[i].x - atYuv[i].x, back[i].y - atYuv[i].y);
        worst = std::max(worst, error);
        std::cout << "  " << std::left << std::setw(20) << Text(atEncoded[i]) << "-> " << Text(back[i]) << "\n";
    }
    std::cout << "  largest difference to the forward YUV points: " << std::scientific << std::setprecision(2) << worst
              << " (normalised)\n";

    for (const auto id : subscriptions) {
        host.Unsubscribe(id);
    }
    host.TearDownPlugin();
    daemon.TearDownPlugin();
    std::cout << "\nUnsubscribed, plugin torn down. " << (worst < 1e-5 ? "OK" : "MISMATCH") << "\n";
    return worst < 1e-5 ? 0 : 1;
}

} // namespace

} // namespace VXR::Tools::Client

int main()
{
    try {
        return VXR::Tools::Client::Run();
    } catch (const std::exception& e) {
        std::cerr << "vxr-client: " << e.what() << "\n";
        return 1;
    }
}
