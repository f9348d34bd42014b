/*
 * Checks the generic backends one at a time: which graph edges they make from the served edges,
 * and when their providers are made, kept or dropped. Build plays the host's part by filling a
 * graph, passing it to the backend and returning the resulting edges as text with their type
 * hashes. Calling it again in the same test stands for a reconfiguration, after which the tests
 * look at subscriptions or at the simulated data caches' registrations and descriptors. Backends
 * live on the core thread, so they are made, called and destroyed through OnCore.
 */
#include "ProviderFixture.hpp"

#include "Common/TransformSystem/TransformTypePassThrough.hpp"
#include "Common/TransformTypeBuiltin.hpp"
#include "Common/TransformTypeMatrix.hpp"
#include "Service/Backend/Generic/BackendBuiltinTransform.hpp"
#include "Service/Backend/Generic/BackendDigitalRoll.hpp"
#include "Service/Backend/Generic/BackendDummyResolutionChange.hpp"
#include "Service/Backend/Generic/BackendStitching.hpp"
#include "Service/Provider/BuiltinTransformType.hpp"

#include <boost/container_hash/hash.hpp>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using SimDriver::DataCacheDriver;
using VXR::EnumSpace;
using VXR::Space;
using VXR::GraphSystem::EdgeID;
using VXR::GraphSystem::ISubGraph;
using VXR::GraphSystem::NodeID;
using VXR::ImagePipeline::Service::BackendBase;
using VXR::ImagePipeline::Service::EdgeData;
using VXR::ImagePipeline::Service::EdgeDesc;
using VXR::ImagePipeline::Service::ServedEdges;

const NodeID kSensor(Space(EnumSpace::SENSOR, 0));
const NodeID kYuv(Space(EnumSpace::YUV, 0));
// The index of a space selects the data cache device: a backend serving these nodes looks for
// /dev/datacache3, which the tests leave out on purpose.
const NodeID kSensor3(Space(EnumSpace::SENSOR, 3));
const NodeID kYuv3(Space(EnumSpace::YUV, 3));
const NodeID kYuv5(Space(EnumSpace::YUV, 5));
const NodeID kEncoded(Space(EnumSpace::ENCODED, 0));
// The first anonymous node a fresh host's build makes.
const NodeID kAnonymous = NodeID::Anonymous(0, 0);
const EdgeData kData{{1920, 1080}, {1280, 720}, {}};

class GenericBackendsTest : public VXR::Testing::ProviderFixture {
protected:
    GenericBackendsTest() { OnCore([this] { VXR::ImagePipeline::Service::RegisterBuiltinTransformType(m_Api); }); }

    // The backend goes first, so that nothing of it is left when the transform type is
    // unregistered. Both steps run on the core thread while the base fixture still keeps the host
    // alive.
    ~GenericBackendsTest() override
    {
        OnCore([this] {
            m_Backend.reset();
            VXR::ImagePipeline::Service::UnregisterBuiltinTransformType(m_Api);
        });
    }

    // The fixture keeps ownership; the reference is good until the next Make call or the end of
    // the test. The raw pointer has to be read before the move empties backend.
    template <typename TBackend>
    TBackend& Make()
    {
        return *OnCore([this] {
            auto backend = std::make_unique<TBackend>(m_Api);
            auto* raw = backend.get();
            m_Backend = std::move(backend);
            return raw;
        });
    }

    // One rebuild: the named nodes, one anonymous node, then the backend; the graph's edges by text.
    std::map<std::string, std::uint64_t> Build(const ServedEdges& edges)
    {
        OnCore([&] {
            m_Api.UpdateGraph([&](ISubGraph& graph) {
                // Nodes must be in the graph before the backend connects them. A node shared by
                // two served edges, such as kYuv in a chain from sensor to encoded, is added
                // twice, and anonymous nodes are skipped because they have no space.
                for (const auto& [desc, data] : edges) {
                    for (const auto& node : {desc.src, desc.dst}) {
                        if (const auto space = node.GetEnumSpace()) {
                            graph.AddNode(Space(*space, node.GetSpaceIndex()), std::nullopt);
                        }
                    }
                }
                graph.AddAnonymousNode(0, "anonymous");
                m_Backend->OnGraphUpdated(graph, edges);
            });
            // Runs once UpdateGraph has returned but within the same call on the core, so no other
            // work gets in between the two notifications.
            m_Backend->OnGraphUpdatedPost();
        });
        Settle();
        return OnCore([&] {
            std::map<std::string, std::uint64_t> built;
            for (const auto& [edge, type] : m_Host.GetGraph().GetEdges()) {
                // Text keys make a failed comparison readable, and the map makes the order of the
                // graph's edges irrelevant.
                built.emplace(edge.ToString(), type);
            }
            return built;
        });
    }

    std::unique_ptr<BackendBase> m_Backend;
};

const std::uint64_t kBuiltin = VXR::Core::TypeHash<VXR::ImagePipeline::TransformTypeBuiltin>();
const std::uint64_t kMatrix = VXR::Core::TypeHash<VXR::ImagePipeline::TransformTypeMatrix>();
const std::uint64_t kPassThrough = VXR::Core::TypeHash<VXR::TransformSystem::TransformTypePassThrough>();

// The provider maps' key hashes as Boost 1.81's hash_combine does, on every platform alike.
TEST(EdgeDescTest, HashIsBoostHashCombineOfTheNodeHashes)
{
    const std::pair<NodeID, NodeID> cases[] = {
        {kSensor, kYuv}, {kYuv, kSensor}, {kAnonymous, kYuv5}, {NodeID(), NodeID()}, {kSensor3, kEncoded}};
    for (const auto& [src, dst] : cases) {
        // The source is mixed in before the destination. The order matters to hash_combine, which
        // is why the cases hold one pair in both directions.
        std::size_t seed = 0;
        boost::hash_combine(seed, std::hash<NodeID>{}(src));
        boost::hash_combine(seed, std::hash<NodeID>{}(dst));
        EXPECT_EQ(std::hash<EdgeDesc>{}(EdgeDesc{src, dst}), seed) << src.ToString() << " " << dst.ToString();
    }
}

TEST_F(GenericBackendsTest, BuiltinTransformServesEdgesWhoseDeviceExists)
{
    DataCacheDriver::AddStandardCaches(0);
    DataCacheDriver::AddStandardCaches(5);
    auto& backend = Make<VXR::ImagePipeline::Service::BackendBuiltinTransform>();
    // Only two of the four survive: the second needs device 3, which does not exist, and the last
    // has no named node to take a device from. The third gets device 5 from its one named end.
    // Each survivor appears in both directions, hence four expected edges.
    const ServedEdges edges{
        {{kSensor, kYuv}, kData},
        {{kSensor3, kYuv3}, kData},
        {{kAnonymous, kYuv5}, kData},
        {{NodeID::Anonymous(1, 0), NodeID::Anonymous(2, 0)}, kData},
    };
    const std::map<std::string, std::uint64_t> expected{
        {EdgeID(kSensor, kYuv).ToString(), kBuiltin},
        {EdgeID(kYuv, kSensor).ToString(), kBuiltin},
        {EdgeID(kAnonymous, kYuv5).ToString(), kBuiltin},
        {EdgeID(kYuv5, kAnonymous).ToString(), kBuiltin},
    };
    EXPECT_EQ(Build(edges), expected);
    EXPECT_EQ(Lines("BackendBuiltinTransform did not find expected /dev/datacache3"), 1U);
    EXPECT_EQ(Lines("BackendBuiltinTransform don't support edges where both src and dst nodes are anonymous!"), 1U);
    ASSERT_TRUE(WaitFor([] { return DataCacheDriver::OpenRegistrations() == 8; })) << "nodes 0 and 5, four caches each";

    // The same edges again keep their providers and their registrations.
    EXPECT_EQ(Build(edges), expected);
    // One attempt in total after two builds shows that the provider was kept; a new one would have
    // registered again and raised the count to 2.
    EXPECT_EQ(DataCacheDriver::RegistrationAttempts(0, "eis"), 1U);
    EXPECT_EQ(DataCacheDriver::RegistrationAttempts(5, "eis"), 1U);
    OnCore([&] { backend.OnEdgeSubscribed(EdgeID(kYuv, kSensor)); });
    EXPECT_EQ(Published(EdgeID(kYuv, kSensor)), 0U) << "no client holds the edge at the host";

    // An edge no longer served drops its provider, which lets its caches go.
    Build({{{kSensor, kYuv}, kData}});
    // Of the eight registrations the four of device 5 are gone. This is checked without waiting,
    // so the provider must have released them by the time Build returns.
    EXPECT_EQ(DataCacheDriver::OpenRegistrations(), 4U);
    EXPECT_EQ(DataCacheDriver::OpenDescriptors(), 4U);
}

TEST_F(GenericBackendsTest, DigitalRollServesExactlyOneEdge)
{
    DataCacheDriver::AddStandardCaches(0);
    Make<VXR::ImagePipeline::Service::BackendDigitalRoll>();
    const std::map<std::string, std::uint64_t> rollEdges{
        {EdgeID(kYuv, kEncoded).ToString(), kMatrix}, {EdgeID(kEncoded, kYuv).ToString(), kMatrix}};
    EXPECT_EQ(Build({{{kYuv, kEncoded}, kData}}), rollEdges);
    ASSERT_TRUE(WaitFor([] { return DataCacheDriver::OpenRegistrations() == 1; }));
    EXPECT_EQ(Build({{{kYuv, kEncoded}, kData}}), rollEdges);
    EXPECT_EQ(DataCacheDriver::RegistrationAttempts(0, "affine_transform"), 1U) << "the provider stays";

    // Another single edge replaces the provider.
    Build({{{kSensor, kYuv}, kData}});
    // A second attempt proves that a new provider was made, and the single open descriptor below
    // proves that the old one closed its own.
    ASSERT_TRUE(WaitFor([] { return DataCacheDriver::RegistrationAttempts(0, "affine_transform") == 2; }));
    EXPECT_EQ(DataCacheDriver::OpenDescriptors(), 1U);

    // Neither no edge nor two edges make exactly one, so both must leave the graph without edges
    // and the device closed.
    for (const ServedEdges& edges : {ServedEdges{}, ServedEdges{{{kSensor, kYuv}, kData}, {{kYuv, kEncoded}, kData}}}) {
        EXPECT_TRUE(Build(edges).empty()) << edges.size() << " served edges";
        EXPECT_EQ(DataCacheDriver::OpenDescriptors(), 0U) << "the provider is dropped";
    }
}

TEST_F(GenericBackendsTest, StitchingKeepsSubscriptionsOfTheEdgesItStillServes)
{
    auto& backend = Make<VXR::ImagePipeline::Service::BackendStitching>();
    const EdgeID forward(kSensor, kYuv);
    const EdgeID backward(kYuv, kSensor);
    EXPECT_EQ(Build({{{kSensor, kYuv}, kData}}),
        (std::map<std::string, std::uint64_t>{{forward.ToString(), kPassThrough}, {backward.ToString(), kPassThrough}}));
    // Only the forward edge is subscribed, yet the provider is looked up below by the backward
    // one: both directions lead to the same provider, so its subscription shows either way.
    OnCore([&] { backend.OnEdgeSubscribed(forward); });

    // Differs from kData in every part, so the comparison below shows that the edge took the new
    // data while keeping its subscription.
    const EdgeData changed{{640, 480}, {640, 480}, {9}};
    Build({{{kSensor, kYuv}, changed}});
    OnCore([&] {
        const auto* provider = backend.FindProvider(backward);
        ASSERT_NE(provider, nullptr);
        EXPECT_TRUE(provider->HasSubscribedEdges());
        EXPECT_EQ(provider->GetEdgeData(), changed);
    });

    // The edge map is made again from scratch: edges of earlier builds are unknown.
    Build({{{kYuv, kEncoded}, kData}});
    OnCore([&] {
        EXPECT_EQ(backend.FindProvider(forward), nullptr);
        // Unsubscribing an edge the last build no longer knows must be tolerated, as a client may
        // let go of it only after the rebuild.
        backend.OnEdgeUnsubscribed(forward);
        ASSERT_NE(backend.FindProvider(EdgeID(kEncoded, kYuv)), nullptr);
        EXPECT_FALSE(backend.FindProvider(EdgeID(kEncoded, kYuv))->HasSubscribedEdges());
    });
}

TEST_F(GenericBackendsTest, DummyResolutionChangeAddsPassThroughEdgesBothWays)
{
    auto& backend = Make<VXR::ImagePipeline::Service::BackendDummyResolutionChange>();
    EXPECT_EQ(Build({{{kSensor, kYuv}, kData}, {{kYuv, kEncoded}, kData}}),
        (std::map<std::string, std::uint64_t>{{EdgeID(kSensor, kYuv).ToString(), kPassThrough},
            {EdgeID(kYuv, kSensor).ToString(), kPassThrough}, {EdgeID(kYuv, kEncoded).ToString(), kPassThrough},
            {EdgeID(kEncoded, kYuv).ToString(), kPassThrough}}));
    // Nothing is checked afterwards; the calls only have to be accepted for an edge that carries
    // no data.
    OnCore([&] {
        backend.OnEdgeSubscribed(EdgeID(kSensor, kYuv));
        backend.OnEdgeUnsubscribed(EdgeID(kSensor, kYuv));
    });
}

} // namespace
