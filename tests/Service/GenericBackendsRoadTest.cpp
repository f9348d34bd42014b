// An owner of all five generic backends on a daemon host, on the simulated device (data caches,
// dewarping service), serving real client connections.
#include "support/BackendOwner.hpp"
#include "support/DeviceServices.hpp"
#include "support/OutputCapture.hpp"
#include "support/RawPeer.hpp"

#include "Common/Packet/TransformData.hpp"
#include "Common/TransformTypeBuiltin.hpp"
#include "Common/TransformTypeMatrix.hpp"
#include "Common/TransformTypeTable.hpp"

#include "SimDriver/DataCacheDriver.hpp"

#include "VXR/Coordinate/Cartesian2D.hpp"
#include "VXR/Core/CoordinateHelper.hpp"
#include "VXR/Network/Protocol.hpp"
#include "VXR/PluginSystem/Service/ServiceHost.hpp"

#include <datacache_api.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

using SimDriver::DataCacheDriver;
using VXR::GraphSystem::EdgeID;
using VXR::GraphSystem::NodeID;
using VXR::Network::Protocol::MessageType;
using VXR::Testing::BackendOwner;
using namespace VXR::ImagePipeline;
using namespace VXR::ImagePipeline::Service;
using Table = BackendOwner::Table;

const NodeID kSensor = BackendOwner::kSensor;
const NodeID kSensor1 = BackendOwner::kSensor1;
const NodeID kVca = BackendOwner::kVca;
const NodeID kYuv = BackendOwner::kYuv;
const NodeID kEncoded = BackendOwner::kEncoded;
const NodeID kOverlay = BackendOwner::kOverlay;
// Spelled out by hand so that edges to the middle node can be named without asking the host. Index
// and coordinate type must match what the owner's build gives that node, or the subscriptions
// below would name an unknown edge.
const NodeID kMiddle = NodeID::Anonymous(
    0, static_cast<std::uint8_t>(VXR::Core::CoordinateHelper::GetCoordinateTypeID(VXR::Coordinate::Cartesian2D{})));

// The 9 by 6 grid is what the test later finds as 54 points, and the leading 1 of the roll matrix
// comes back as m[0] on the forward edge.
constexpr const char* kScenario = R"({"dbus": {"dewarp": {"channels": [
  {"channel": 1, "block_width": 16, "width": 9, "height": 6,
   "transforms": [{"roll": [1, 0, 0, 1, 0, 0], "affine": [1, 0, 0, 1, 0, 0]}]}]}}})";

// The edge a transform data packet is for: after its update flag and timestamp.
EdgeID EdgeOf(const VXR::Testing::RawPeer::Envelope& packet)
{
    EdgeID edge;
    // A body too short to hold an edge yields a default EdgeID, which equals none of the edges the
    // test asks for. The bytes are copied because their position in the body need not be aligned
    // for EdgeID.
    if (packet.body.size() >= 8 + sizeof(edge)) {
        std::memcpy(&edge, packet.body.data() + 8, sizeof(edge));
    }
    return edge;
}

// Subscribes and gives the edge's next data packet, if one comes; packets of other edges that
// arrive meanwhile are passed over.
std::optional<VXR::Testing::RawPeer::Envelope> SubscribeAndRead(VXR::Testing::RawPeer& peer, const EdgeID& edge,
    std::chrono::milliseconds wait = std::chrono::seconds(10))
{
    VXR::Network::Protocol::SubscribeRecord request;
    request.edge = edge;
    peer.Write(static_cast<std::uint64_t>(MessageType::Subscribe), request);
    // Messages before the confirmation are dropped, including data of earlier subscriptions.
    // Requests are sent one at a time, so the next Subscribed message is taken as the answer to
    // this one without checking its edge.
    for (auto message = peer.Read(); message; message = peer.Read()) {
        if (message->header.packetTypeID == static_cast<std::uint64_t>(MessageType::Subscribed)) {
            // The wait applies to each read, so packets of other edges can stretch the whole
            // search beyond it.
            for (auto packet = peer.Read(wait); packet; packet = peer.Read(wait)) {
                if (EdgeOf(*packet) == edge) {
                    return packet;
                }
            }
            // A confirmed subscription without data is not a failure here, because pass-through
            // edges are expected to end this way. Only a missing confirmation is reported, below.
            return std::nullopt;
        }
    }
    ADD_FAILURE() << "no subscription to " << edge.ToString();
    return std::nullopt;
}

// The reference points into the packet's body, so the packet must outlive it. T must be the record
// type of the packet's edge; the size check catches a mix-up of types with different sizes.
template <typename T>
const T& Record(const VXR::Testing::RawPeer::Envelope& packet)
{
    // The record follows the packet's own header.
    EXPECT_EQ(packet.body.size(), sizeof(VXR::Packet::Transform::Data<T>));
    return *reinterpret_cast<const T*>(packet.body.data() + (sizeof(VXR::Packet::Transform::Data<T>) - sizeof(T)));
}

TEST(GenericBackendsRoadTest, ClientsReceiveTheDataOfEveryBackend)
{
    VXR::Testing::OutputCapture capture;
    VXR::Testing::ServicesRun services(kScenario);
    // The service must run and its bus address must be in the environment before the plugin is set
    // up, as that is where the system bus is looked up.
    ASSERT_TRUE(services.Ready()) << services.Errors();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", services.Address().c_str(), 1);
    DataCacheDriver::Reset();
    DataCacheDriver::AddStandardCaches(0);
    DataCacheDriver::PushRecord(0, "eis", datacache_api_eis_type{DATACACHE_API_FLAG_ENABLE, 4.0F, -2.0F, 0});
    DataCacheDriver::PushRecord(0, "affine_transform", datacache_api_affine_transform_type{0.5F, 0, 0, 0.5F, 8, 4, 1});

    const auto socket = services.Dir() / "daemon.sock";
    {
        // The inner scope destroys the client and then the host before open registrations and
        // descriptors are counted at the end.
        VXR::PluginSystem::Service::ServiceHost host;
        auto owner = std::make_unique<BackendOwner>();
        // Taken before the move empties owner. The host owns the plugin from then on, so the
        // pointer may be used only until the plugin is torn down.
        BackendOwner* ownerPointer = owner.get();
        host.SetPlugin(std::move(owner));
        host.SetUpPlugin();
        host.Listen(socket.string());

        VXR::Testing::RawPeer client(socket.string());
        const auto builtin = SubscribeAndRead(client, EdgeID(kSensor, kVca));
        ASSERT_TRUE(builtin);
        EXPECT_TRUE(Record<TransformTypeBuiltin>(*builtin).direction);
        EXPECT_TRUE(Record<TransformTypeBuiltin>(*builtin).UsesEIS());

        const auto roll = SubscribeAndRead(client, EdgeID(kYuv, kEncoded));
        ASSERT_TRUE(roll);
        // The 0.5 is the first value of the affine record pushed before the host started, so a
        // record that was already waiting reaches a client that subscribes later.
        EXPECT_EQ(Record<TransformTypeMatrix>(*roll).m[0], 0.5);
        EXPECT_EQ(Record<TransformTypeMatrix>(*roll).srcWidth, 1920U);

        // Dewarp data comes from the service after the channel's subscription: the received table
        // on the way back, its inverse and the roll matrix forward.
        const auto table = SubscribeAndRead(client, EdgeID(kYuv, kMiddle));
        ASSERT_TRUE(table);
        EXPECT_EQ(Record<Table>(*table).tables[0].info.pointCount, 54U);
        const auto inverse = SubscribeAndRead(client, EdgeID(kMiddle, kYuv));
        ASSERT_TRUE(inverse);
        EXPECT_GT(Record<Table>(*inverse).tables[0].info.pointCount, 0U);
        const auto rollForward = SubscribeAndRead(client, EdgeID(kVca, kMiddle));
        ASSERT_TRUE(rollForward);
        EXPECT_EQ(Record<TransformTypeMatrix>(*rollForward).m[0], 1.0);

        // Pass-through edges are served without data.
        for (const auto& edge : {EdgeID(kSensor1, kVca), EdgeID(kOverlay, kEncoded)}) {
            // The short wait keeps the test quick, since here running out of time is the expected
            // outcome; with the default each edge would take ten seconds.
            EXPECT_FALSE(SubscribeAndRead(client, edge, std::chrono::milliseconds(100))) << edge.ToString();
        }

        // A rebuild keeps every edge's ID, so the providers go on publishing to the graph's edges.
        host.GetCore().Invoke([&] { ownerPointer->Rebuild(); });
        // The value 2 differs from the earlier 0.5, so a packet still under way from before the
        // rebuild cannot pass for the new one.
        DataCacheDriver::PushRecord(0, "affine_transform", datacache_api_affine_transform_type{2, 0, 0, 2, 0, 0, 1});
        bool arrived = false;
        for (auto next = client.Read(); next && !arrived; next = client.Read()) {
            // The edge is compared first because the client is still subscribed to edges with
            // other record types, and Record would report a size mismatch for those.
            arrived = EdgeOf(*next) == EdgeID(kYuv, kEncoded) && Record<TransformTypeMatrix>(*next).m[0] == 2.0;
        }
        EXPECT_TRUE(arrived) << "the new roll record on the edge of the first build";
        host.TearDownPlugin();
    }
    EXPECT_EQ(DataCacheDriver::OpenRegistrations(), 0U);
    EXPECT_EQ(DataCacheDriver::OpenDescriptors(), 0U);
    EXPECT_TRUE(DataCacheDriver::Faults().empty());
    DataCacheDriver::Reset();
}

} // namespace
