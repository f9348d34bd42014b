// The daemon as its own process on the simulated single-optic camera, and a client in this one.
#include "support/DaemonRun.hpp"
#include "support/DeviceServices.hpp"
#include "support/RawPeer.hpp"

#include "Common/Packet/TransformData.hpp"
#include "Common/TransformSystem/TransformTypePassThrough.hpp"
#include "Common/TransformTypeMatrix.hpp"

#include "VXR/Core/TypeIdentity.hpp"
#include "VXR/Network/Protocol.hpp"
#include "VXR/PluginSystem/Library/ClientHost.hpp"
#include "VXR/TransformSystem/Library/ITransformTypeHandlerLibrary.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using VXR::PluginSystem::Library::ClientHost;

std::string ReadFile(const std::string& path)
{
    std::ifstream stream(path);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

TEST(DaemonProcessTest, ClientGetsTheGraphAndTheDataOfTheSimulatedCamera)
{
    const std::string scenario = std::string(VXR_SCENARIO_DIR) + "/single-optic.json";
    VXR::Testing::ServicesRun services(ReadFile(scenario));
    ASSERT_TRUE(services.Ready()) << services.Errors();
    const auto socket = std::filesystem::temp_directory_path() / ("vxr-daemon-test-" + std::to_string(getpid()) + ".sock");
    VXR::Testing::DaemonRun daemon(services.Address(), scenario, socket.string());
    ASSERT_TRUE(daemon.Serving());

    ClientHost client;
    client.LoadPlugin(PLUGIN_LIBRARY);
    client.SetUpPlugin();
    ASSERT_TRUE(client.ConnectToDaemon(socket.string()));
    const auto graph = client.GetGraph();
    EXPECT_EQ(graph->GetEdges().size(), 6U) << "three driver steps, both ways";

    // Every edge of the graph can be subscribed, and its data arrives.
    for (const auto& [edge, type] : graph->GetEdges()) {
        ASSERT_TRUE(client.Subscribe(edge).has_value()) << edge.ToString();
    }
    const auto hasData = [&](const VXR::GraphSystem::EdgeID& edge, std::uint64_t type) {
        return client.GetCore().Invoke([&] {
            const auto& handlers = client.GetTransformTypeManager().GetTransformTypeHandlers();
            const auto it = handlers.find(type);
            auto* handler = it == handlers.end()
                                ? nullptr
                                : dynamic_cast<VXR::TransformSystem::Library::ITransformTypeHandlerLibrary*>(it->second.get());
            return handler != nullptr && handler->HasData(edge);
        });
    };
    // Pass-through edges carry no data.
    const auto passThrough = VXR::Core::TypeHash<VXR::TransformSystem::TransformTypePassThrough>();
    std::size_t withData = 0;
    for (const auto& [edge, type] : graph->GetEdges()) {
        if (type == passThrough) {
            continue;
        }
        for (int i = 0; i < 5000 && !hasData(edge, type); ++i) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(hasData(edge, type)) << edge.ToString();
        ++withData;
    }
    EXPECT_EQ(withData, 4U) << "the straightening table and the rotation matrix, both ways";

    // A late client gets the current data of an edge at once; a killed one leaves the others served.
    const auto matrixType = VXR::Core::TypeHash<VXR::ImagePipeline::TransformTypeMatrix>();
    VXR::GraphSystem::EdgeID matrixEdge;
    for (const auto& [edge, type] : graph->GetEdges()) {
        if (type == matrixType) {
            matrixEdge = edge;
        }
    }
    const auto subscribe = [&](VXR::Testing::RawPeer& peer) {
        VXR::Network::Protocol::SubscribeRecord request;
        request.edge = matrixEdge;
        peer.Write(static_cast<std::uint64_t>(VXR::Network::Protocol::MessageType::Subscribe), request);
        const auto answer = peer.Read();
        return answer && answer->header.packetTypeID ==
                             static_cast<std::uint64_t>(VXR::Network::Protocol::MessageType::Subscribed);
    };
    {
        VXR::Testing::RawPeer killed(socket.string());
        ASSERT_TRUE(subscribe(killed));
        killed.Close();
    }
    VXR::Testing::RawPeer late(socket.string());
    ASSERT_TRUE(subscribe(late));
    const auto current = late.Read();
    ASSERT_TRUE(current.has_value()) << "the current data follows the answer";
    EXPECT_EQ(current->header.size, sizeof(VXR::Packet::Transform::Data<VXR::ImagePipeline::TransformTypeMatrix>));
    EXPECT_TRUE(client.Subscribe(matrixEdge).has_value()) << "the first client is still served";

    client.TearDownPlugin();
    EXPECT_EQ(daemon.Stop(), 0) << "a clean shutdown on SIGTERM";
}

} // namespace
