/*
 * Checks the transcoder manager against the simulated camera: which transcoder the descriptors of
 * an edge lead to, which edges share a driver query, what an update reports, and when driver
 * registrations are opened, retried and closed. Tests build edges in one graph update, register to
 * them and compare the packets reaching a raw client with the simulated driver's counters and the
 * captured log. The table-driven tests reuse one manager and begin each case with
 * UnregisterEverything. Driver counters and log run on between cases, so where a case needs its
 * own share, it takes the value beforehand and compares the difference.
 */
#include "Service/Backend/KORVEX8/TransformTranscoderManager.hpp"

#include "Common/TransformSystem/TransformTypeManagerBase.hpp"
#include "Common/TransformSystem/TransformTypePassThrough.hpp"
#include "Common/TransformTypeMatrix.hpp"
#include "Common/TransformTypeTable.hpp"
#include "Service/DriverFixture.hpp"
#include "ServiceBase/TransformSystem/TransformTypeHandler.hpp"

#include "support/RawPeer.hpp"

#include "VXR/Core/TypeIdentity.hpp"
#include "VXR/Network/Protocol.hpp"

#include "SimDriver/TransformData.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace VXR::GraphSystem {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// EdgeID. Failed comparisons of edge lists then show readable edges.
void PrintTo(const EdgeID& edge, std::ostream* out)
{
    *out << edge.ToString();
}

} // namespace VXR::GraphSystem

namespace {

using namespace VXR::ImagePipeline::Service;
using VXR::Core::TypeHash;
using VXR::GraphSystem::EdgeID;
using VXR::GraphSystem::NodeID;
using VXR::ImagePipeline::TransformTypeMatrix;
using VXR::ImagePipeline::TransformTypeTable;
using VXR::Testing::Contains;
using VXR::Testing::RawPeer;
using SimDriver::CameraDriver;
using SimDriver::CameraRequest;
using SimDriver::TransformType;
using Result = std::pair<bool, bool>;
using MatrixPacket = VXR::Packet::Transform::Data<TransformTypeMatrix>;
namespace Data = SimDriver::TransformData;

// The two descriptor values that vary between tests; MakeEdge sets the others to zero.
struct Desc {
    std::string step;
    merval_transform_type type;
};

// The 0 matches the one MakeEdge puts after each node name, so edge and graph node refer to the
// same space.
VXR::Space SpaceOf(const std::string& name)
{
    return VXR::Space(VXR::ParseSpaceName(name).value(), 0);
}

NodeID NodeOf(const std::string& name)
{
    return NodeID(SpaceOf(name));
}

// Every edge gets the name 'edge', which the expected refusals quote. The tests tell edges apart
// by their nodes.
TransformEdge MakeEdge(const std::string& src, const std::string& dst, const std::vector<Desc>& descs)
{
    TransformEdge edge{"edge", {}, src, 0, dst, 0};
    for (const auto& desc : descs) {
        // With the channels at 0, the descriptor names the same driver transform as
        // TransformInfo::Make(0, step, 0).
        edge.transformDescs.push_back({desc.step, desc.type, 0, 0, 0, 0.0F});
    }
    return edge;
}

EdgeID Forward(const TransformEdge& edge)
{
    return EdgeID(NodeOf(edge.srcNodeName), NodeOf(edge.dstNodeName));
}

// For sensor to yuv this is yuv to sensor. One registered edge is reachable under both
// identifiers.
EdgeID Reverse(const TransformEdge& edge)
{
    return EdgeID(NodeOf(edge.dstNodeName), NodeOf(edge.srcNodeName));
}

// Covers every node name used by the tests below. A matrix edge is refused when one of its nodes
// has no entry, so a test with a new node has to extend this list.
ResolutionData AllResolutions()
{
    ResolutionData resolutions;
    for (const char* name : {"sensor", "vip1_vca", "mask", "yuv", "dest_overlay", "encoded"}) {
        resolutions[{name, 0}] = VXR::Resolution{1920, 1080};
    }
    return resolutions;
}

// Has to name the same transform as the key in AddRotation, or updates would find no query.
const TransformInfo kRotate = TransformInfo::Make(0, "trfm_rotate", 0);

void AddRotation()
{
    CameraDriver::AddTransform({0, "trfm_rotate", 0}, TransformType::Matrix,
        Data::MatrixCollection({Data::Matrix{1, 0, 0, 1, 0, 0}}));
}

void AddDewarpTable()
{
    // The function returns each point unchanged. The tests look only at registration and requests
    // for this table, not at its contents.
    CameraDriver::AddTransform({0, "trfm_dewarp", 0}, TransformType::Table,
        Data::TableCollection({Data::MakeTable(4, 4, 3, 3, [](double x, double y) { return std::pair{x, y}; })}));
}

class TranscoderManagerTest : public VXR::Testing::DriverFixture {
protected:
    TranscoderManagerTest()
    {
        MakeBackend();
        OnCore([this] {
            // Only the matrix type gets a handler, which fits Received: it accepts no other
            // packets.
            m_Host.GetTransformTypeManager()
                .RegisterTransformTypeBase<VXR::TransformSystem::Service::TransformTypeHandler<TransformTypeMatrix>>(
                    m_Host.GetConnectionManager());
            m_Manager = std::make_unique<TransformTranscoderManager>(*m_Backend, m_Api);
        });
        m_Client = OnCore([this] { return m_Host.GetConnectionManager().Adopt(m_Peer.TakeHostEnd()).value_or(0); });
    }

    ~TranscoderManagerTest() override
    {
        // The manager was given the backend and the API by reference, so it goes first, and on the
        // core thread where it was made.
        OnCore([this] { m_Manager.reset(); });
    }

    // One graph build of the given edges; per edge the text of its refusal, empty when accepted.
    std::vector<std::string> Build(
        const std::vector<TransformEdge>& edges, const ResolutionData& resolutions = AllResolutions())
    {
        // Holds exactly one entry per edge, in the order given: the empty one is added only if
        // registration did not throw, the text only if it did.
        std::vector<std::string> refusals;
        OnCore([&] {
            m_Api.UpdateGraph([&](VXR::GraphSystem::ISubGraph& graph) {
                for (const auto& edge : edges) {
                    const auto src = graph.AddNode(SpaceOf(edge.srcNodeName), std::nullopt);
                    const auto dst = graph.AddNode(SpaceOf(edge.dstNodeName), std::nullopt);
                    // Caught per edge, so a refusal does not keep the later edges of the same
                    // build from being registered.
                    try {
                        m_Manager->RegisterBidirectionalEdge(graph, edge, src, dst, resolutions);
                        refusals.emplace_back();
                    } catch (const VXR::Exception::Base& e) {
                        refusals.emplace_back(e.what());
                    }
                }
            });
        });
        Drain();
        return refusals;
    }

    // As the host does it: the client's subscription first, then the plugin's.
    void Subscribe(const EdgeID& edge)
    {
        OnCore([&] {
            // Registering publishes the current data at once. If the client were entered
            // afterwards, that first packet would have no receiver.
            m_Host.GetSubscriptionManager().Subscribe(m_Client, edge);
            m_Manager->RegisterToEdge(edge);
        });
    }

    // Registers without a client, for tests that look only at the log or at the driver's side.
    void RegisterToEdge(const EdgeID& edge) { OnCore([&] { m_Manager->RegisterToEdge(edge); }); }
    // The client stays subscribed in the daemon. If no packet follows an update, it is the manager
    // that has stopped publishing.
    void UnregisterFromEdge(const EdgeID& edge) { OnCore([&] { m_Manager->UnregisterFromEdge(edge); }); }
    // The first value is false if no query knows the transform, the driver refuses or publishing
    // fails. The second is true when the driver's data has changed its layout, as the cases of
    // UpdateOfOneTransform show.
    Result Update(const TransformInfo& info) { return OnCore([&] { return m_Manager->UpdateSubscribedEdges(info); }); }
    bool UnregisterEverything() { return OnCore([&] { return m_Manager->UnregisterEverything(); }); }

    // An edge that the graph does not contain gives nullopt, which is how the tests see that a
    // refused edge was not added.
    std::optional<std::uint64_t> GraphType(const EdgeID& edge)
    {
        return OnCore([&] { return m_Host.GetGraph().GetTransformTypeID(edge); });
    }

    // The edges of the matrix packets that reached the client, in order.
    std::vector<EdgeID> Received()
    {
        Drain();
        std::vector<EdgeID> edges;
        // An empty socket is not enough to stop, because the daemon may still hold queued packets
        // for this client.
        while (!m_Peer.NothingPending() || !AllSent(m_Client)) {
            const auto envelope = m_Peer.Read();
            // Messages such as the new graph after a build arrive on the same connection and do
            // not count.
            if (envelope && VXR::Network::Protocol::IsMessageType(envelope->header.packetTypeID)) {
                continue;
            }
            // Covers a closed connection as well as a foreign record. Leaving the loop matters,
            // since a closed connection would never deliver the rest.
            if (!envelope || envelope->body.size() != sizeof(MatrixPacket)) {
                ADD_FAILURE() << "not a matrix packet";
                break;
            }
            MatrixPacket packet;
            std::memcpy(&packet, envelope->body.data(), sizeof packet);
            edges.push_back(packet.edge);
        }
        return edges;
    }

    RawPeer m_Peer;
    VXR::Network::ConnectionID m_Client = 0;
    std::unique_ptr<TransformTranscoderManager> m_Manager;
};

TEST_F(TranscoderManagerTest, TranscoderFollowsTheDescriptors)
{
    using VXR::TransformSystem::TransformTypePassThrough;
    const auto table = MERVAL_TYPE_TABLE;
    const auto matrix = MERVAL_TYPE_MATRIX;
    const std::string count = "The edge: 'edge' has an invalid number of transform descriptors: ";
    const std::string type = "The edge: 'edge' has an invalid transform type: ";
    // For a refused case typeID is 0 and is not looked at; an empty refusal means the edge is
    // accepted.
    struct Case {
        const char* name;
        std::vector<Desc> descs;
        std::uint64_t typeID;
        std::string refusal;
    };
    // One or two matrix descriptors give the same type. For tables, the first step name picks the
    // size and the number of descriptors the second argument: dewarp followed by straightening
    // gives <33024, 2>, the reverse order <151917, 2>. Tables are accepted in ones, twos and
    // fours, not in threes. The step name must match as a whole, as the row with the extra X
    // shows. The value 0xFFFFFFFF appears as -1 because the message prints it as a signed number.
    const std::vector<Case> cases = {
        {"matrix", {{"trfm_rotate", matrix}}, TypeHash<TransformTypeMatrix>(), ""},
        {"matrix of two", {{"trfm_rotate", matrix}, {"blend", matrix}}, TypeHash<TransformTypeMatrix>(), ""},
        {"straightening", {{"horizon_straightening", table}}, TypeHash<TransformTypeTable<151917, 1>>(), ""},
        {"straightening x2", {{"horizon_straightening", table}, {"trfm_dewarp", table}},
            TypeHash<TransformTypeTable<151917, 2>>(), ""},
        {"straightening x4", std::vector<Desc>(4, {"horizon_straightening", table}),
            TypeHash<TransformTypeTable<151917, 4>>(), ""},
        {"dewarp", {{"trfm_dewarp", table}}, TypeHash<TransformTypeTable<33024, 1>>(), ""},
        {"first name decides", {{"trfm_dewarp", table}, {"horizon_straightening", table}},
            TypeHash<TransformTypeTable<33024, 2>>(), ""},
        {"stitching x4", std::vector<Desc>(4, {"stitching", table}), TypeHash<TransformTypeTable<33024, 4>>(), ""},
        {"name with more", {{"horizon_straighteningX", table}}, TypeHash<TransformTypeTable<33024, 1>>(), ""},
        {"pass-through", {{"", MERVAL_TYPE_NO_TRANSFORM}}, TypeHash<TransformTypePassThrough>(), ""},
        {"three tables", std::vector<Desc>(3, {"trfm_dewarp", table}), 0, count + "'3'!"},
        {"no descriptors", {}, 0, "ASSERT: " + count + "'0'!"},
        {"mixed types", {{"trfm_dewarp", table}, {"trfm_rotate", matrix}}, 0,
            "ASSERT: The transform descriptors have different transform types for the edge with name: 'edge'!"},
        {"multiview", {{"trfm_multi", MERVAL_TYPE_MULTIVIEW}}, 0, type + "'2'!"},
        {"not known yet", {{"trfm_rotate", MERVAL_TYPE_LAST}}, 0, type + "'4'!"},
        {"out of range", {{"trfm_rotate", static_cast<merval_transform_type>(0xFFFFFFFFU)}}, 0, type + "'-1'!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case connects the same two nodes, so the manager has to forget the previous edge
        // first.
        ASSERT_TRUE(UnregisterEverything());
        const TransformEdge edge = MakeEdge("sensor", "yuv", c.descs);
        EXPECT_EQ(Build({edge}), std::vector<std::string>{c.refusal});
        if (c.refusal.empty()) {
            // Both directions carry the same transform type in the graph.
            EXPECT_EQ(GraphType(Forward(edge)), c.typeID);
            EXPECT_EQ(GraphType(Reverse(edge)), c.typeID);
        } else {
            EXPECT_EQ(GraphType(Forward(edge)), std::nullopt);
            // A refused edge must be unknown to the manager too: registering to it is logged and
            // does not throw.
            RegisterToEdge(Forward(edge));
            const std::string unknown = "Asked to subscribe to an unknown edge: '" + Forward(edge).ToString() + "'\n";
            EXPECT_TRUE(Contains(m_Capture.Err(), unknown));
        }
    }
    // Counted over all cases, including the attempts to register to refused edges, which therefore
    // end before reaching the driver.
    EXPECT_EQ(CameraDriver::RequestCount(CameraRequest::Register), 0U) << "building asks nothing of the driver";
}

TEST_F(TranscoderManagerTest, RefusingTranscoderLeavesTheEdgeUnknown)
{
    ResolutionData resolutions = AllResolutions();
    // Without this entry the matrix transcoder throws while it is being constructed, when the
    // manager is already working on the edge.
    resolutions.erase({"yuv", 0});
    const TransformEdge edge = MakeEdge("sensor", "yuv", {{"trfm_rotate", MERVAL_TYPE_MATRIX}});
    EXPECT_EQ(Build({edge}, resolutions),
        std::vector<std::string>{"ASSERT: Missing matrix resolution for node: 'yuv'"});
    // The forward direction of a refused edge is covered by the test above; this one checks the
    // reverse.
    RegisterToEdge(Reverse(edge));
    EXPECT_TRUE(Contains(m_Capture.Err(), "Asked to subscribe to an unknown edge: '" + Reverse(edge).ToString()));

    // The query made for the refused edge is gone with it; a new edge gets a working one.
    AddRotation();
    // Uses other nodes but the same transform as the refused edge, so a query left behind would be
    // picked up here.
    const TransformEdge other = MakeEdge("mask", "yuv", {{"trfm_rotate", MERVAL_TYPE_MATRIX}});
    ASSERT_EQ(Build({other}), std::vector<std::string>{""});
    Subscribe(Forward(other));
    EXPECT_EQ(Received(), std::vector<EdgeID>{Forward(other)});
    // Subscribing gave one packet and this update gives the second. Both show that the new query
    // reaches the driver.
    EXPECT_EQ(Update(kRotate), Result(true, false));
    EXPECT_EQ(Received(), std::vector<EdgeID>{Forward(other)});
}

TEST_F(TranscoderManagerTest, EdgesNamingOneTransformShareItsQuery)
{
    AddRotation();
    const TransformEdge a = MakeEdge("sensor", "vip1_vca", {{"trfm_rotate", MERVAL_TYPE_MATRIX}});
    const TransformEdge b = MakeEdge("mask", "yuv", {{"trfm_rotate", MERVAL_TYPE_MATRIX}});
    ASSERT_EQ(Build({a, b}), (std::vector<std::string>{"", ""}));

    // One edge is subscribed forwards and the other backwards, so sharing is tested across edges
    // and directions alike.
    Subscribe(Forward(a));
    Subscribe(Reverse(b));
    EXPECT_EQ(Received(), (std::vector<EdgeID>{Forward(a), Reverse(b)})) << "the reverse reaches the same transcoder";
    // The second subscription gets its data from the registration and mapping that the first one
    // opened.
    EXPECT_EQ(CameraDriver::RequestCount(CameraRequest::Register), 1U);
    EXPECT_EQ(CameraDriver::LiveMappings(), 1U);

    // A single update of the shared transform publishes for both edges.
    EXPECT_EQ(Update(kRotate), Result(true, false));
    EXPECT_EQ(Received(), (std::vector<EdgeID>{Forward(a), Reverse(b)}));

    // The shared registration survives as long as one edge needs it: it is still open after this
    // call and closed after the second one, together with the mapping.
    UnregisterFromEdge(Forward(a));
    EXPECT_EQ(CameraDriver::OpenRegistrations(), 1U);
    EXPECT_EQ(Update(kRotate), Result(true, false));
    EXPECT_EQ(Received(), std::vector<EdgeID>{Reverse(b)});
    UnregisterFromEdge(Reverse(b));
    EXPECT_EQ(CameraDriver::OpenRegistrations(), 0U);
    EXPECT_EQ(CameraDriver::LiveMappings(), 0U);
    EXPECT_TRUE(CameraDriver::Faults().empty());
}

TEST_F(TranscoderManagerTest, UpdateOfOneTransform)
{
    const std::string refused = "Failed to request new transform data for transform info: '" + kRotate.ToString() + "'";
    const SimDriver::TransformKey key{0, "trfm_rotate", 0};
    // The change runs after the subscription has been served and before the update; published
    // counts only the packets of that update.
    struct Case {
        const char* name;
        std::function<void()> change;
        bool unsubscribed;
        TransformInfo info;
        Result result;
        std::size_t published;
        std::string logged;
    };
    // A changed layout is no failure: the result is {true, true}, with nothing published or
    // logged. A refusal by the driver gives {false, false} and a log entry, while a transform or
    // channel that no edge uses gives the same result silently. A known transform without
    // subscribers still counts as success.
    const std::vector<Case> cases = {
        {"new data", [&] { CameraDriver::SetTransformBytes(key, Data::MatrixCollection({{0, -1, 1, 0, 0, 0}})); },
            false, kRotate, {true, false}, 1, ""},
        {"layout changed", [&] { CameraDriver::SetTransformType(key, TransformType::Table); }, false, kRotate,
            {true, true}, 0, ""},
        {"driver refuses", [] { CameraDriver::FailRequest(CameraRequest::UpdatedTransform, EIO); }, false, kRotate,
            {false, false}, 0, refused},
        {"no edge uses it", [] {}, false, TransformInfo::Make(0, "trfm_crop", 0), {false, false}, 0, ""},
        {"other channel", [] {}, false, TransformInfo::Make(1, "trfm_rotate", 0), {false, false}, 0, ""},
        {"nothing subscribed", [] {}, true, kRotate, {true, false}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(UnregisterEverything());
        // Restores matrix data after a case that changed the bytes or switched the layout to a
        // table. Otherwise the next subscription would not yield its one matrix packet.
        AddRotation();
        const TransformEdge edge = MakeEdge("sensor", "yuv", {{"trfm_rotate", MERVAL_TYPE_MATRIX}});
        ASSERT_EQ(Build({edge}), std::vector<std::string>{""});
        Subscribe(Forward(edge));
        // Reading the packet of the subscription here keeps it out of the count after the update.
        ASSERT_EQ(Received().size(), 1U);
        // The captured text keeps growing, so its length now marks where the output of this case
        // begins.
        const std::size_t errors = m_Capture.Err().size();
        const unsigned queries = CameraDriver::RequestCount(CameraRequest::UpdatedTransform);

        c.change();
        if (c.unsubscribed) {
            UnregisterFromEdge(Forward(edge));
        }
        EXPECT_EQ(Update(c.info), c.result);
        EXPECT_EQ(Received().size(), c.published);
        const std::string err = m_Capture.Err().substr(errors);
        EXPECT_TRUE(c.logged.empty() ? err.empty() : Contains(err, c.logged)) << err;
        // Applies where the edge was unsubscribed before the update. The manager then reports
        // success without requesting data from the driver.
        if (CameraDriver::OpenRegistrations() == 0) {
            EXPECT_EQ(CameraDriver::RequestCount(CameraRequest::UpdatedTransform), queries) << "not asked";
        }
    }
}

TEST_F(TranscoderManagerTest, RefusedSubscriptionIsRetriedAtTheNextUpdate)
{
    // Once is enough here, as no case changes the transform; only requests are made to fail.
    AddRotation();
    struct Case {
        const char* name;
        int error;
        bool unsubscribedMeanwhile;
        // Open registrations after the update, and at the same time the number of packets that the
        // update sends.
        unsigned registrations;
        unsigned registerRequests;
    };
    // Only a busy driver is asked again. In the first case the refused request and the retry make
    // 2 requests and 1 registration. Unsubscribing in between cancels the retry, and any retry is
    // dropped for EIO, so both leave 1 request and no registration.
    const std::vector<Case> cases = {
        {"busy", EBUSY, false, 1, 2},
        {"busy, then unsubscribed", EBUSY, true, 0, 1},
        {"other error", EIO, false, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(UnregisterEverything());
        // Requests from earlier cases are included in the counter, so each case adds its expected
        // number to this value.
        const unsigned requests = CameraDriver::RequestCount(CameraRequest::Register);
        const TransformEdge edge = MakeEdge("sensor", "yuv", {{"trfm_rotate", MERVAL_TYPE_MATRIX}});
        ASSERT_EQ(Build({edge}), std::vector<std::string>{""});

        // Fails the next registration only; the retry during the update has to succeed.
        CameraDriver::FailRequest(CameraRequest::Register, c.error);
        Subscribe(Forward(edge));
        EXPECT_TRUE(Received().empty());
        ASSERT_EQ(CameraDriver::OpenRegistrations(), 0U);
        if (c.unsubscribedMeanwhile) {
            UnregisterFromEdge(Forward(edge));
        }

        // The result is the same in all three cases, so it does not tell whether a registration
        // exists. The counters below do.
        EXPECT_EQ(Update(kRotate), Result(true, false));
        EXPECT_EQ(CameraDriver::OpenRegistrations(), c.registrations);
        EXPECT_EQ(CameraDriver::RequestCount(CameraRequest::Register), requests + c.registerRequests);
        // The parentheses matter: they build a list of that many copies, so one edge after a retry
        // and an empty list otherwise.
        EXPECT_EQ(Received(), std::vector<EdgeID>(c.registrations, Forward(edge)));

        if (c.registrations == 0) {
            // A permanent refusal is not remembered against the edge: registering again asks the
            // driver anew and publishes immediately.
            Subscribe(Forward(edge));
            EXPECT_EQ(Received(), std::vector<EdgeID>{Forward(edge)}) << "the next subscription is served at once";
        }
    }
}

TEST_F(TranscoderManagerTest, QueryOfAnotherDataTypeIsNotShared)
{
    AddDewarpTable();
    // All three edges name the same driver transform but ask for different kinds of data.
    const TransformEdge passThrough = MakeEdge("sensor", "vip1_vca", {{"trfm_dewarp", MERVAL_TYPE_NO_TRANSFORM}});
    const TransformEdge table = MakeEdge("mask", "yuv", {{"trfm_dewarp", MERVAL_TYPE_TABLE}});
    const TransformEdge matrix = MakeEdge("dest_overlay", "encoded", {{"trfm_dewarp", MERVAL_TYPE_MATRIX}});
    const std::string refused = "The edge: 'edge' reads the driver transform: '" +
                                TransformInfo::Make(0, "trfm_dewarp", 0).ToString() +
                                "' as other data than an earlier edge!";
    struct Case {
        const char* name;
        std::vector<TransformEdge> edges;
        std::vector<std::string> refusals;
    };
    // A pass-through edge goes together with the table edge in either order. The matrix edge is
    // refused because the table edge has already claimed the transform as table data, even though
    // the pass-through came first.
    const std::vector<Case> cases = {
        {"pass-through first", {passThrough, table, matrix}, {"", "", refused}},
        {"pass-through last", {table, passThrough}, {"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(UnregisterEverything());
        const unsigned updates = CameraDriver::RequestCount(CameraRequest::UpdatedTransform);
        ASSERT_EQ(Build(c.edges), c.refusals);
        RegisterToEdge(Reverse(table));
        RegisterToEdge(Forward(passThrough));
        // Two edges are registered, yet the driver sees a single registration for the transform
        // they both name.
        EXPECT_EQ(CameraDriver::OpenRegistrations(), 1U);
        // No client in the daemon's tables: the publication fails, the driver was asked all the same.
        EXPECT_EQ(Update(TransformInfo::Make(0, "trfm_dewarp", 0)), Result(false, false));
        // The update leads to one request, not one per edge.
        EXPECT_EQ(CameraDriver::RequestCount(CameraRequest::UpdatedTransform), updates + 1);
    }
    EXPECT_TRUE(UnregisterEverything());
    EXPECT_EQ(CameraDriver::OpenRegistrations(), 0U);
}

TEST_F(TranscoderManagerTest, UnregisterEverythingReleasesTheDriver)
{
    AddRotation();
    AddDewarpTable();
    // Edges a and b share the rotation, c has a transform of its own, and d passes data through
    // and names none.
    const TransformEdge a = MakeEdge("sensor", "vip1_vca", {{"trfm_rotate", MERVAL_TYPE_MATRIX}});
    const TransformEdge b = MakeEdge("vip1_vca", "mask", {{"trfm_rotate", MERVAL_TYPE_MATRIX}});
    const TransformEdge c = MakeEdge("mask", "yuv", {{"trfm_dewarp", MERVAL_TYPE_TABLE}});
    const TransformEdge d = MakeEdge("yuv", "encoded", {{"", MERVAL_TYPE_NO_TRANSFORM}});
    const std::vector<TransformEdge> edges = {a, b, c, d};
    ASSERT_EQ(Build(edges), std::vector<std::string>(4, ""));
    // Mixes directions and registers a both ways. These five calls need just two driver
    // registrations, one for the rotation and one for the dewarp table.
    for (const auto& edge : {Forward(a), Reverse(a), Forward(b), Reverse(c), Forward(d)}) {
        RegisterToEdge(edge);
    }
    ASSERT_EQ(CameraDriver::OpenRegistrations(), 2U);

    // Releases everything at once, without a matching unregister call for each of the five
    // registrations.
    EXPECT_TRUE(UnregisterEverything());
    EXPECT_EQ(CameraDriver::OpenRegistrations(), 0U);
    EXPECT_EQ(CameraDriver::LiveMappings(), 0U);
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(CameraDriver::Faults().empty()) << CameraDriver::Faults().front();

    // An unsubscription that comes too late is harmless. It is noted on standard output, whereas
    // subscribing to an unknown edge goes to the error output.
    UnregisterFromEdge(Forward(a));
    EXPECT_TRUE(
        Contains(m_Capture.Out(), "Asked to unsubscribe from an unknown edge: '" + Forward(a).ToString() + "'\n"));
    EXPECT_FALSE(Contains(m_Capture.Err(), "Asked to unsubscribe"));
    // A query that merely had no subscribers would give {true, false}. The first false shows that
    // the query itself is gone.
    EXPECT_EQ(Update(kRotate), Result(false, false)) << "every query is forgotten";

    // The next build starts afresh.
    ASSERT_EQ(Build(edges), std::vector<std::string>(4, ""));
    // Only this edge is registered after the rebuild, so one registration is open where there were
    // two before.
    Subscribe(Forward(a));
    EXPECT_EQ(Received(), std::vector<EdgeID>{Forward(a)});
    EXPECT_EQ(CameraDriver::OpenRegistrations(), 1U);
    EXPECT_TRUE(UnregisterEverything());
    EXPECT_EQ(CameraDriver::OpenRegistrations(), 0U);
    EXPECT_TRUE(CameraDriver::Faults().empty());
}

} // namespace
