// The client host: loads the image-pipeline plugin in the library role, receives transform data
// over a Unix socket and maps points from the sensor to the encoded picture and back.
#include "DemoTransforms.hpp"

#include "Common/Log/Log.hpp"

#include "VXR/Network/PacketHeader.hpp"
#include "VXR/PluginSystem/Library/ClientHost.hpp"
#include "VXR/TransformSystem/Library/ITransformTypeHandlerLibrary.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace VXR::Tools::Client {

namespace {

using PluginSystem::Library::ClientHost;

// Stands in for the daemon: writes envelope header and packet bytes for every edge.
void Publish(int fd, const std::vector<DemoEdge>& edges)
{
    for (const auto& edge : edges) {
        Network::PacketHeader header;
        header.size = static_cast<std::uint32_t>(edge.packet->size());
        header.packetTypeID = edge.packetTypeID;
        const auto write = [fd](const void* data, std::size_t size) {
            const auto* bytes = static_cast<const char*>(data);
            while (size > 0) {
                const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
                if (n <= 0) {
                    throw std::runtime_error("the client closed the connection");
                }
                bytes += n;
                size -= static_cast<std::size_t>(n);
            }
        };
        write(&header, sizeof(header));
        write(edge.packet->data(), edge.packet->size());
    }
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
    ClientHost host;
    host.LoadPlugin(IMAGEPIPELINE_PLUGIN);
    host.SetUpPlugin();
    std::cout << "Plugin set up: " << host.GetTransformTypeManager().GetTransformTypeHandlers().size()
              << " transform types, " << host.GetTransformerManager().GetTransformerHandlers().size()
              << " transformers\n";

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        std::perror("socketpair");
        return 1;
    }
    host.GetConnectionManager().Adopt(fds[1]);
    host.UpdateGraph([&](GraphSystem::TransformGraph& graph) {
        for (const auto& edge : edges) {
            graph.AddEdge(edge.edge, edge.transformTypeID);
        }
    });
    std::thread daemon([&] { Publish(fds[0], edges); });
    daemon.join();

    std::cout << "Transform data received over the socket:\n";
    for (const auto& edge : edges) {
        bool arrived = false;
        for (int i = 0; i < 5000 && !(arrived = HasData(host, edge)); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::cout << "    " << edge.edge.ToString() << "  [" << edge.transformTypeName << "] "
                  << edge.packet->size() << " bytes" << (arrived ? "" : "  MISSING") << "\n";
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

    host.TearDownPlugin();
    std::cout << "\nPlugin torn down. " << (worst < 1e-5 ? "OK" : "MISMATCH") << "\n";
    close(fds[0]);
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
