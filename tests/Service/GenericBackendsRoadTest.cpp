// An owner of all five generic backends on a daemon host, on the simulated device (data caches,
// dewarping service), serving real client connections.
#include "support/DeviceServices.hpp"
#include "support/OutputCapture.hpp"
#include "support/RawPeer.hpp"

#include "Common/Packet/TransformData.hpp"
#include "Common/TransformSystem/TransformTypeManagerBase.hpp"
#include "Common/TransformSystem/TransformTypePassThrough.hpp"
#include "Common/TransformTypeBuiltin.hpp"
#include "Common/TransformTypeMatrix.hpp"
#include "Common/TransformTypeTable.hpp"
#include "Service/Backend/Generic/BackendBuiltinTransform.hpp"
#include "Service/Backend/Generic/BackendDewarp.hpp"
#include "Service/Backend/Generic/BackendDigitalRoll.hpp"
#include "Service/Backend/Generic/BackendDummyResolutionChange.hpp"
#include "Service/Backend/Generic/BackendStitching.hpp"
#include "Service/Provider/BuiltinTransformType.hpp"
#include "ServiceBase/TransformSystem/TransformTypeHandler.hpp"

#include "SimDriver/DataCacheDriver.hpp"

#include "VXR/Coordinate/Cartesian2D.hpp"
#include "VXR/Core/CoordinateHelper.hpp"
#include "VXR/Network/Protocol.hpp"
#include "VXR/PluginSystem/Service/PluginBase.hpp"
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
using VXR::EnumSpace;
using VXR::Space;
using VXR::GraphSystem::EdgeID;
using VXR::GraphSystem::NodeID;
using VXR::Network::Protocol::MessageType;
using namespace VXR::ImagePipeline;
using namespace VXR::ImagePipeline::Service;
using Table = TransformTypeTable<kSmallTableSize, 1>;

const NodeID kSensor(Space(EnumSpace::SENSOR, 0));
const NodeID kSensor1(Space(EnumSpace::SENSOR, 1));
const NodeID kVca(Space(EnumSpace::VIP1_VCA, 0));
const NodeID kYuv(Space(EnumSpace::YUV, 0));
const NodeID kEncoded(Space(EnumSpace::ENCODED, 0));
const NodeID kOverlay(Space(EnumSpace::DEST_OVERLAY, 0));
const NodeID kMiddle = NodeID::Anonymous(
    0, static_cast<std::uint8_t>(VXR::Core::CoordinateHelper::GetCoordinateTypeID(VXR::Coordinate::Cartesian2D{})));
const VXR::Resolution kSize{1920, 1080};

constexpr const char* kScenario = R"({"dbus": {"dewarp": {"channels": [
  {"channel": 1, "block_width": 16, "width": 9, "height": 6,
   "transforms": [{"roll": [1, 0, 0, 1, 0, 0], "affine": [1, 0, 0, 1, 0, 0]}]}]}}})";

// Owns the backends as a plugin implementation would: the served edges per backend on every
// rebuild, then the post-rebuild call, and every subscription change.
class BackendOwner final : public VXR::PluginSystem::Service::PluginBase {
public:
    void OnSetup() override
    {
        auto& api = GetPluginAPI();
        auto& types = api.GetTransformTypeManager();
        types.RegisterTransformTypeBase<VXR::TransformSystem::Service::TransformTypeHandler<TransformTypeMatrix>>(
            types.GetConnectionManager());
        types.RegisterTransformTypeBase<VXR::TransformSystem::Service::TransformTypeHandler<Table>>(
            types.GetConnectionManager());
        RegisterBuiltinTransformType(api);
        m_Bus = std::make_unique<sdbus::Bus>(sdbus::Bus::BusType::System);
        m_Builtin = std::make_unique<BackendBuiltinTransform>(api);
        m_Dewarp = std::make_unique<BackendDewarp>(api, *m_Bus);
        m_Roll = std::make_unique<BackendDigitalRoll>(api);
        m_Stitching = std::make_unique<BackendStitching>(api);
        m_Dummy = std::make_unique<BackendDummyResolutionChange>(api);
        Rebuild();
    }

    void OnTeardown() override
    {
        m_Backends.clear();
        m_Builtin.reset();
        m_Dewarp.reset();
        m_Roll.reset();
        m_Stitching.reset();
        m_Dummy.reset();
        m_Bus.reset();
        UnregisterBuiltinTransformType(GetPluginAPI());
        auto& types = GetPluginAPI().GetTransformTypeManager();
        types.UnregisterTransformType<TransformTypeMatrix>();
        types.UnregisterTransformType<Table>();
    }

    void Rebuild()
    {
        const EdgeData data{kSize, kSize, {}};
        const std::vector<std::pair<BackendBase*, ServedEdges>> served{
            {m_Builtin.get(), {{{kSensor, kVca}, data}}},
            {m_Dewarp.get(), {{{kVca, kYuv}, data}}},
            {m_Roll.get(), {{{kYuv, kEncoded}, data}}},
            {m_Stitching.get(), {{{kSensor1, kVca}, data}}},
            {m_Dummy.get(), {{{kEncoded, kOverlay}, data}}},
        };
        GetPluginAPI().UpdateGraph([&](VXR::GraphSystem::ISubGraph& graph) {
            graph.Clear();
            for (const auto& node : {kSensor, kSensor1, kVca, kYuv, kEncoded, kOverlay}) {
                graph.AddNode(Space(*node.GetEnumSpace(), node.GetSpaceIndex()), kSize);
            }
            for (const auto& [backend, edges] : served) {
                backend->OnGraphUpdated(graph, edges);
            }
        });
        for (const auto& [backend, edges] : served) {
            backend->OnGraphUpdatedPost();
        }
        m_Backends.clear();
        for (const auto& entry : served) {
            m_Backends.push_back(entry.first);
        }
    }

    void OnEdgeSubscribed(const EdgeID& edge) override
    {
        for (auto* backend : m_Backends) {
            backend->OnEdgeSubscribed(edge);
        }
    }
    void OnEdgeUnsubscribed(const EdgeID& edge) override
    {
        for (auto* backend : m_Backends) {
            backend->OnEdgeUnsubscribed(edge);
        }
    }

private:
    std::unique_ptr<sdbus::Bus> m_Bus;
    std::unique_ptr<BackendBuiltinTransform> m_Builtin;
    std::unique_ptr<BackendDewarp> m_Dewarp;
    std::unique_ptr<BackendDigitalRoll> m_Roll;
    std::unique_ptr<BackendStitching> m_Stitching;
    std::unique_ptr<BackendDummyResolutionChange> m_Dummy;
    std::vector<BackendBase*> m_Backends;
};

// The edge a transform data packet is for: after its update flag and timestamp.
EdgeID EdgeOf(const VXR::Testing::RawPeer::Envelope& packet)
{
    EdgeID edge;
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
    for (auto message = peer.Read(); message; message = peer.Read()) {
        if (message->header.packetTypeID == static_cast<std::uint64_t>(MessageType::Subscribed)) {
            for (auto packet = peer.Read(wait); packet; packet = peer.Read(wait)) {
                if (EdgeOf(*packet) == edge) {
                    return packet;
                }
            }
            return std::nullopt;
        }
    }
    ADD_FAILURE() << "no subscription to " << edge.ToString();
    return std::nullopt;
}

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
    ASSERT_TRUE(services.Ready()) << services.Errors();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", services.Address().c_str(), 1);
    DataCacheDriver::Reset();
    DataCacheDriver::AddStandardCaches(0);
    DataCacheDriver::PushRecord(0, "eis", datacache_api_eis_type{DATACACHE_API_FLAG_ENABLE, 4.0F, -2.0F, 0});
    DataCacheDriver::PushRecord(0, "affine_transform", datacache_api_affine_transform_type{0.5F, 0, 0, 0.5F, 8, 4, 1});

    const auto socket = services.Dir() / "daemon.sock";
    {
        VXR::PluginSystem::Service::ServiceHost host;
        auto owner = std::make_unique<BackendOwner>();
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
            EXPECT_FALSE(SubscribeAndRead(client, edge, std::chrono::milliseconds(100))) << edge.ToString();
        }

        // A rebuild keeps every edge's ID, so the providers go on publishing to the graph's edges.
        host.GetCore().Invoke([&] { ownerPointer->Rebuild(); });
        DataCacheDriver::PushRecord(0, "affine_transform", datacache_api_affine_transform_type{2, 0, 0, 2, 0, 0, 1});
        bool arrived = false;
        for (auto next = client.Read(); next && !arrived; next = client.Read()) {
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
