// The dewarp backend against the simulated dewarping service on a private bus.
#include "ProviderFixture.hpp"

#include "support/DeviceServices.hpp"

#include "Common/TransformTypeMatrix.hpp"
#include "Common/TransformTypeTable.hpp"
#include "Service/Backend/Generic/BackendDewarp.hpp"

#include "SimDriver/ControlClient.hpp"

#include "VXR/Coordinate/Cartesian2D.hpp"
#include "VXR/Core/CoordinateHelper.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using VXR::EnumSpace;
using VXR::GraphSystem::EdgeID;
using VXR::GraphSystem::NodeID;
using VXR::ImagePipeline::Service::BackendDewarp;
using VXR::ImagePipeline::Service::EdgeData;
using VXR::ImagePipeline::Service::ServedEdges;
using VXR::Testing::NodeOf;
using Table = VXR::ImagePipeline::TransformTypeTable<VXR::ImagePipeline::kSmallTableSize, 1>;

const NodeID kSrc = NodeOf(EnumSpace::SENSOR);
const NodeID kDst = NodeOf(EnumSpace::YUV);
const NodeID kMiddle = NodeID::Anonymous(
    0, static_cast<std::uint8_t>(VXR::Core::CoordinateHelper::GetCoordinateTypeID(VXR::Coordinate::Cartesian2D{})));
const EdgeID kForwardMatrix(kSrc, kMiddle);
const EdgeID kBackwardMatrix(kMiddle, kSrc);
const EdgeID kForwardTable(kMiddle, kDst);
const EdgeID kBackwardTable(kDst, kMiddle);
const ServedEdges kServed{{{kSrc, kDst}, EdgeData{{1920, 1080}, {1280, 720}, {}}}};

std::string Scenario(unsigned refusals)
{
    return R"({"dbus": {"dewarp": {"refuse_create_socket": )" + std::to_string(refusals) + R"(, "channels": [
      {"channel": 1, "block_width": 16, "width": 9, "height": 6,
       "transforms": [{"roll": [1, 0, 0, 1, 0, 0], "affine": [1, 0, 0, 1, 0, 0]},
                      {"roll": [0, -1, 1, 0, 0, 0], "affine": [1, 0, 0, 1, 2, 1]}]}]}}})";
}

class BackendDewarpTest : public VXR::Testing::ProviderFixture {
protected:
    void Start(unsigned refusals = 0)
    {
        m_Services = std::make_unique<VXR::Testing::ServicesRun>(Scenario(refusals),
            std::vector<std::string>{"--control", "{dir}/control.sock"});
        ASSERT_TRUE(m_Services->Ready()) << m_Services->Errors();
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_Services->Address().c_str(), 1);
        RegisterTypes<VXR::ImagePipeline::TransformTypeMatrix, Table>();
        OnCore([this] {
            m_Bus = std::make_unique<sdbus::Bus>(sdbus::Bus::BusType::System);
            m_Backend = std::make_unique<BackendDewarp>(m_Api, *m_Bus);
        });
    }

    ~BackendDewarpTest() override
    {
        OnCore([this] {
            m_Backend.reset();
            m_Bus.reset();
        });
    }

    void Build(const ServedEdges& edges)
    {
        OnCore([&] {
            m_Api.UpdateGraph([&](VXR::GraphSystem::ISubGraph& graph) {
                graph.AddNode(VXR::Space(EnumSpace::SENSOR, 0), std::nullopt);
                graph.AddNode(VXR::Space(EnumSpace::YUV, 0), std::nullopt);
                m_Backend->OnGraphUpdated(graph, edges);
            });
            m_Backend->OnGraphUpdatedPost();
        });
        Settle();
    }

    std::string Control(const std::string& command)
    {
        return SimDriver::ControlClient::Send((m_Services->Dir() / "control.sock").string(), command).value_or("no answer");
    }

    void OnBackend(const std::function<void(BackendDewarp&)>& function)
    {
        OnCore([&] { function(*m_Backend); });
    }

    std::unique_ptr<VXR::Testing::ServicesRun> m_Services;
    std::unique_ptr<sdbus::Bus> m_Bus;
    std::unique_ptr<BackendDewarp> m_Backend;
};

TEST_F(BackendDewarpTest, ChannelSubscriptionsFollowTheFirstAndLastSubscribedPath)
{
    Start();
    Build(kServed);
    Listen({kForwardMatrix, kForwardTable, kBackwardMatrix, kBackwardTable});
    OnBackend([](auto& backend) {
        ASSERT_NE(backend.FindProviderByChannelID(1), nullptr) << "destination space index 0 is channel 1";
    });

    // The first path of the channel subscribes it; the service answers with the current transform.
    OnBackend([](auto& backend) { backend.OnEdgeSubscribed(kBackwardTable); });
    ASSERT_TRUE(WaitFor([&] { return Published(kBackwardTable) == 1; }));
    EXPECT_EQ(Published(kBackwardMatrix), 1U);
    EXPECT_EQ(Control("subscribers 1"), "ok 1");

    // The second path asks for the current transform instead.
    OnBackend([](auto& backend) { backend.OnEdgeSubscribed(kForwardMatrix); });
    ASSERT_TRUE(WaitFor([&] { return Published(kForwardTable) == 1; }));
    EXPECT_EQ(Lines("BackendDewarp: Sent SUBSCRIBE for channel 1"), 1U);
    EXPECT_EQ(Lines("BackendDewarp: Requested current transform for channel 1"), 1U);
    EXPECT_EQ(Published(kBackwardTable), 1U) << "the backward path was current";

    // A change reaches both paths.
    ASSERT_EQ(Control("dewarp-next 1"), "ok");
    ASSERT_TRUE(WaitFor([&] { return Published(kForwardTable) == 2 && Published(kBackwardTable) == 2; }));

    // The last path gone unsubscribes the channel.
    OnBackend([](auto& backend) {
        backend.OnEdgeUnsubscribed(kBackwardTable);
        backend.OnEdgeUnsubscribed(kForwardMatrix);
    });
    EXPECT_EQ(Lines("BackendDewarp: Sent UNSUBSCRIBE for channel 1"), 1U);
    ASSERT_TRUE(WaitFor([&] { return Control("subscribers 1") == "ok 0"; }));
}

// The host tells of each edge's last subscriber: one edge of a path gone leaves the path to the
// other, which clients still hold.
TEST_F(BackendDewarpTest, OneEdgeGoneLeavesItsPathToTheOther)
{
    Start();
    Build(kServed);
    Listen({kForwardMatrix, kForwardTable, kBackwardMatrix, kBackwardTable});
    OnBackend([](auto& backend) {
        backend.OnEdgeSubscribed(kBackwardTable);
        backend.OnEdgeSubscribed(kBackwardMatrix);
    });
    ASSERT_TRUE(WaitFor([&] { return Published(kBackwardTable) >= 1; }));
    const std::size_t before = Published(kBackwardTable);

    OnBackend([](auto& backend) { backend.OnEdgeUnsubscribed(kBackwardMatrix); });
    EXPECT_EQ(Lines("BackendDewarp: Sent UNSUBSCRIBE for channel 1"), 0U);
    EXPECT_EQ(Control("subscribers 1"), "ok 1");
    ASSERT_EQ(Control("dewarp-next 1"), "ok");
    ASSERT_TRUE(WaitFor([&] { return Published(kBackwardTable) == before + 1; })) << "the table edge is served on";

    OnBackend([](auto& backend) { backend.OnEdgeUnsubscribed(kBackwardTable); });
    EXPECT_EQ(Lines("BackendDewarp: Sent UNSUBSCRIBE for channel 1"), 1U);
}

// A roll matrix that cannot be inverted costs that transform only: the stream reads on.
TEST_F(BackendDewarpTest, SingularRollIsDroppedAndTheStreamKeepsReading)
{
    Start();
    Build(kServed);
    Listen({kForwardMatrix, kForwardTable, kBackwardMatrix, kBackwardTable});
    OnBackend([](auto& backend) { backend.OnEdgeSubscribed(kBackwardTable); });
    ASSERT_TRUE(WaitFor([&] { return Published(kBackwardTable) == 1; }));

    ASSERT_EQ(Control("dewarp-misbehave 1 singular-roll"), "ok");
    ASSERT_EQ(Control("dewarp-next 1"), "ok");
    ASSERT_TRUE(WaitFor([&] { return Lines("BackendDewarp: Dropped the transform for channel 1: ") == 1; }));
    EXPECT_EQ(Lines("Transformation matrix is not invertible!"), 1U);
    EXPECT_EQ(Published(kBackwardTable), 1U);

    ASSERT_EQ(Control("dewarp-next 1"), "ok");
    ASSERT_TRUE(WaitFor([&] { return Published(kBackwardTable) == 2; }));
}

TEST_F(BackendDewarpTest, RemovedProviderWithASubscriptionUnsubscribesItsChannel)
{
    Start();
    Build(kServed);
    OnBackend([](auto& backend) { backend.OnEdgeSubscribed(kForwardTable); });
    ASSERT_TRUE(WaitFor([&] { return Control("subscribers 1") == "ok 1"; }));
    Build({});
    EXPECT_EQ(Lines("BackendDewarp: Sent UNSUBSCRIBE for channel 1"), 1U);
    ASSERT_TRUE(WaitFor([&] { return Control("subscribers 1") == "ok 0"; }));
    OnBackend([](auto& backend) { EXPECT_EQ(backend.FindProviderByEdgeID(kForwardTable), nullptr); });
}

TEST_F(BackendDewarpTest, FailedStreamSetUpIsLoggedOnceAndNotRetried)
{
    Start(1);
    Build(kServed);
    Build(kServed);
    EXPECT_EQ(Lines("BackendDewarp: Failed to set up dewarp data stream"), 1U);
    EXPECT_EQ(Lines("DewarpDataStream CreateSocket failed: "), 1U);
    EXPECT_EQ(Control("connections"), "ok 0") << "the service would have granted a second call";
    OnBackend([](auto& backend) { backend.OnEdgeSubscribed(kBackwardTable); });
    EXPECT_EQ(Lines("DewarpDataStream SendPacket: socket is not connected"), 1U);
}

} // namespace
