/*
 * Runs the plugin inside a daemon host against a simulated camera driver and channel service, and
 * checks the graph, the published records and what is left open in the driver. A test arranges the
 * simulated driver first, then calls Start(), which builds the graph during OnSetup, and later
 * changes the driver and calls NotifyAndWait() to have the plugin react. Plugin and host are
 * reached through OnCore, so their state is read and changed on the core thread. The simulated
 * services are static and outlive a plugin instance, so loops over cases must call Destroy() and
 * put back lasting settings before the next Start().
 */
#include "Service/Backend/KORVEX8/PluginImpl.hpp"

#include "Common/Exception/Base.hpp"
#include "Common/TransformSystem/TransformTypeManagerBase.hpp"
#include "Common/TransformTypeMatrix.hpp"
#include "Common/TransformTypeTable.hpp"
#include "Service/DriverFixture.hpp"

#include "support/BusStandIn.hpp"
#include "support/CoreThread.hpp"
#include "support/ServiceHostFixture.hpp"

#include "VXR/Core/TypeIdentity.hpp"

#include "SimDriver/CameraDriver.hpp"
#include "SimDriver/TransformData.hpp"
#include "SimDriver/VideoChannels.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace VXR::ImagePipeline::Service;
using SimDriver::CameraDriver;
using SimDriver::CameraRequest;
using SimDriver::TransformKey;
using SimDriver::TransformType;
using SimDriver::VideoChannel;
using SimDriver::VideoChannels;
using VXR::EnumSpace;
using VXR::Resolution;
using VXR::Space;
using VXR::GraphSystem::EdgeID;
using VXR::GraphSystem::NodeID;
using VXR::ImagePipeline::TransformTypeMatrix;
using VXR::ImagePipeline::TransformTypeTable;
using VXR::Testing::Contains;
namespace Data = SimDriver::TransformData;

using Nodes = std::map<std::string, std::optional<Resolution>>;

NodeID Node(EnumSpace space, VXR::SpaceIndex index = 0)
{
    return NodeID(Space(space, index));
}

// Builds one table for each grid size given. The mapping is the identity, as these tests depend on
// the number of tables and on their columns and rows, not on the values.
std::vector<std::byte> Tables(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& grids)
{
    std::vector<Data::Table> tables;
    for (const auto& [columns, rows] : grids) {
        tables.push_back(Data::MakeTable(4, 4, columns, rows, [](double x, double y) { return std::pair{x, y}; }));
    }
    return Data::TableCollection(tables);
}

// Key of the transform that the fixture adds for its single step. Tests use it to change the data
// or the type behind that step.
const TransformKey kRotate{0, "trfm_rotate", 0};
const std::string kEIO = "Failed with error: Input/output error\n";

// A daemon host, a fresh simulated camera with one rotation step, and the plugin on it.
class PluginImplTest : public VXR::Testing::ServiceHostFixture {
protected:
    // Resets the static simulators first, because settings of an earlier test would otherwise
    // carry over. The defaults use different capture and output sizes, so an expected node size
    // shows which of the two it came from.
    PluginImplTest()
    {
        CameraDriver::Reset();
        VideoChannels::Reset();
        CameraDriver::SetCaptureSize(1920, 1080);
        CameraDriver::SetOutputSize(1280, 720);
        CameraDriver::SetSteps({{"trfm_rotate", "sensor", "yuv"}});
        CameraDriver::AddTransform(kRotate, TransformType::Matrix, Data::MatrixCollection({{1, 0, 0, 1, 0, 0}}));
        m_Client = Connect(m_Peer);
    }

    // Tears the plugin down even when a failed ASSERT leaves a test early, and does so while m_Bus
    // and the host still exist.
    ~PluginImplTest() override { Destroy(); }

    // Needs a Destroy() before it is called again: assigning over a live m_Impl would delete the
    // old plugin without OnTeardown. The returned reference is valid until the next Destroy().
    PluginImpl& Start()
    {
        OnCore([this] {
            m_Impl = std::make_unique<PluginImpl>(m_Api, m_Bus.Bus());
            m_Impl->OnSetup();
        });
        return *m_Impl;
    }

    // Does nothing when no plugin exists, so a test may call it to look at the driver afterwards
    // and the destructor can call it again.
    void Destroy()
    {
        OnCore([this] {
            if (m_Impl) {
                m_Impl->OnTeardown();
                m_Impl.reset();
            }
        });
    }

    // Each node of the host's graph by its text, with its resolution.
    Nodes GraphNodes()
    {
        // Copies the nodes into an ordered map of plain values, so that tests can compare them
        // outside the core thread without holding on to the host's graph.
        return OnCore([this] {
            Nodes nodes;
            for (const auto& [node, resolution] : m_Host.GetGraph().GetNodes()) {
                nodes.emplace(node.ToString(), resolution);
            }
            return nodes;
        });
    }

    // A client subscription, as the host reports it to the plugin.
    void SubscribeEdge(const EdgeID& edge)
    {
        // Both steps run in one core task, with the host's entry first, so the plugin is told of
        // an edge that already has its subscriber.
        OnCore([&] {
            m_Host.GetSubscriptionManager().Subscribe(m_Client, edge);
            m_Impl->OnEdgeSubscribed(edge);
        });
    }

    std::size_t EdgeCount()
    {
        return OnCore([this] { return m_Host.GetGraph().GetEdges().size(); });
    }

    // Rises when the graph is rebuilt and stays the same when a record is only republished.
    // DriverUpdates uses it to tell the two apart.
    std::uint64_t Generation()
    {
        return OnCore([this] { return m_Host.GetGraphGeneration(); });
    }

    template <typename TCondition>
    bool WaitFor(TCondition condition)
    {
        return VXR::Testing::WaitOnCore(m_Host.GetCore(), condition);
    }

    // Waits for the driver notification to be handled: the update list is read to its end.
    void NotifyAndWait(const std::vector<SimDriver::UpdateEntry>& entries)
    {
        // The count has to be taken before Notify, or a list read at once would go unseen and the
        // wait would run out.
        const unsigned before = CameraDriver::RequestCount(CameraRequest::UpdateList);
        CameraDriver::Notify(entries);
        // A failed ASSERT in this helper returns only from the helper; the calling test goes on
        // and fails at its own checks.
        ASSERT_TRUE(WaitFor([&] { return CameraDriver::RequestCount(CameraRequest::UpdateList) > before; }));
        // The count rises as soon as the list is requested, while the plugin may still be acting
        // on it. Draining the core lets that work finish before the test looks at the graph.
        VXR::Testing::Drain(m_Host.GetCore());
    }

    std::size_t HandlerCount()
    {
        return OnCore([this] { return m_Host.GetTransformTypeManager().GetTransformTypeHandlers().size(); });
    }

    VXR::Testing::BusStandIn m_Bus;
    VXR::Testing::RawPeer m_Peer;
    // Identifies the connection made in the constructor; SubscribeEdge() subscribes on its behalf.
    VXR::Network::ConnectionID m_Client = 0;
    // Created, called and destroyed inside OnCore. It is null before Start() and after Destroy().
    std::unique_ptr<PluginImpl> m_Impl;
};

TEST_F(PluginImplTest, InstantiateRefusesOnlyMultiDirectionalCameras)
{
    OnCore([this] {
        try {
            IPluginImpl::Instantiate(m_Api, m_Bus.Bus(), EnumDeviceType::CAMERA_MULTI_DIRECTIONAL);
            ADD_FAILURE() << "no exception";
        } catch (const VXR::Exception::Base& e) {
            EXPECT_STREQ(e.what(), "Plugin is currently not supported on KV8 multi-directional cameras!");
        }
        // This instance never gets OnSetup, so it needs no OnTeardown, and it is deleted at the
        // end of the lambda, still on the core thread.
        const auto impl = IPluginImpl::Instantiate(m_Api, m_Bus.Bus(), EnumDeviceType::CAMERA_FISHEYE);
        EXPECT_NE(dynamic_cast<PluginImpl*>(impl.get()), nullptr);
    });
}

TEST_F(PluginImplTest, SetupRegistersTypesAndBuildsTheGraphTeardownRemovesThem)
{
    Start();
    EXPECT_EQ(HandlerCount(), 7U);
    OnCore([this] {
        // The reference is used only within this core task, since the manager's map belongs to the
        // core thread.
        const auto& handlers = m_Host.GetTransformTypeManager().GetTransformTypeHandlers();
        EXPECT_TRUE(handlers.contains(VXR::Core::TypeHash<TransformTypeTable<33024, 1>>()));
        EXPECT_TRUE(handlers.contains(VXR::Core::TypeHash<TransformTypeTable<151917, 4>>()));
        EXPECT_TRUE(handlers.contains(VXR::Core::TypeHash<TransformTypeMatrix>()));
    });
    // The source takes the capture size and the destination the output size. Setup alone fills the
    // graph, before any client subscribes.
    EXPECT_EQ(GraphNodes(), (Nodes{{"sensor[0]", Resolution{1920, 1080}}, {"yuv[0]", Resolution{1280, 720}}}));
    EXPECT_EQ(EdgeCount(), 2U) << "both directions";

    const EdgeID forward(Node(EnumSpace::SENSOR), Node(EnumSpace::YUV));
    SubscribeEdge(forward);
    const auto published = Stored<TransformTypeMatrix>(forward);
    ASSERT_NE(published, nullptr);

    // Called here rather than left to the destructor, because the checks below are about what
    // teardown leaves behind. The subscription above means there is an active edge to clean up.
    Destroy();
    EXPECT_EQ(HandlerCount(), 0U);
    EXPECT_EQ(CameraDriver::OpenRegistrations(), 0U);
    EXPECT_EQ(CameraDriver::OpenDescriptors(), 0U);
    EXPECT_EQ(CameraDriver::Faults(), std::vector<std::string>{});
}

TEST_F(PluginImplTest, NodeNames)
{
    struct Case {
        std::string name;
        std::optional<std::string> node; // none: refused
    };
    // A known name gets index 0. The prefix ANONYMOUS_ makes an anonymous node, with or without a
    // number after it, but ANONYMOUS without the underscore is refused, and so is Yuv, as case
    // matters.
    const Case cases[] = {
        {"vip1_vca", "vip1_vca[0]"},
        {"mask", "mask[0]"},
        {"dest_overlay", "dest_overlay[0]"},
        {"encoded", "encoded[0]"},
        {"ANONYMOUS_2", "anonymous"},
        {"ANONYMOUS_", "anonymous"},
        {"ANONYMOUS", std::nullopt},
        {"Yuv", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CameraDriver::SetSteps({{"trfm_rotate", "sensor", c.name}});
        Start();
        const Nodes nodes = GraphNodes();
        if (!c.node) {
            // One bad name empties the whole graph: the valid sensor node is not kept either.
            EXPECT_TRUE(nodes.empty());
            // The message quotes the case's own name, so output left from an earlier case cannot
            // satisfy this check.
            EXPECT_TRUE(Contains(m_Capture.Err(), "The node name: '" + c.name + "' could not be parsed!\n"));
        } else {
            ASSERT_EQ(nodes.size(), 2U);
            EXPECT_TRUE(nodes.contains("sensor[0]"));
            // The map is sorted by text, so sensor[0] may be at either end: mask[0] comes before
            // it and vip1_vca[0] after it. This takes whichever entry is not the sensor.
            const auto other = nodes.rbegin()->first == "sensor[0]" ? nodes.begin()->first : nodes.rbegin()->first;
            // Compares the beginning only, since for an anonymous node just the word anonymous is
            // expected and anything may follow it.
            EXPECT_TRUE(other.starts_with(*c.node)) << other;
            EXPECT_EQ(EdgeCount(), 2U);
        }
        Destroy();
    }
}

// A failed first build leaves an empty graph, and the driver wait still runs so that a later
// notification builds the graph.
TEST_F(PluginImplTest, FailedFirstBuildStillWaitsForTheDriver)
{
    CameraDriver::SetSteps({{"trfm_rotate", "sensor", "ANONYMOUS"}});
    // Setup must not throw here, although the build fails. The plugin stays alive to receive the
    // notification further down.
    Start();
    EXPECT_TRUE(GraphNodes().empty());
    EXPECT_TRUE(Contains(m_Capture.Err(), "The node name: 'ANONYMOUS' could not be parsed!\n"));
    // The cause goes to the error output and the failed step to the normal output; a failed update
    // later in this test is reported in the same way with its own text.
    EXPECT_TRUE(Contains(m_Capture.Out(), "Failed to build initial transform graph!\n"));

    CameraDriver::SetSteps({{"trfm_rotate", "sensor", "yuv"}});
    // The scenario entry makes the plugin read the steps again, so the valid name set just before
    // is picked up.
    NotifyAndWait({{0, 0, "scenario"}});
    EXPECT_EQ(GraphNodes().size(), 2U);

    // A later failed build must not leave the old graph, whose edges have no transcoders any more.
    CameraDriver::SetSteps({{"trfm_rotate", "sensor", "Yuv"}});
    NotifyAndWait({{0, 0, "scenario"}});
    EXPECT_TRUE(GraphNodes().empty());
    EXPECT_TRUE(Contains(m_Capture.Err(), "The node name: 'Yuv' could not be parsed!\n"));
    EXPECT_TRUE(Contains(m_Capture.Out(), "Failed to update transform graph!\n"));
}

TEST_F(PluginImplTest, BuildFailures)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        // True does not mean that there are nodes: without steps, or with a driver that answers
        // EBUSY, the rebuild counts as done and the graph is empty.
        bool built; // DestroyAndRebuildGraph's result
        std::string line;
    };
    const Case cases[] = {
        {"no steps", [] { CameraDriver::SetSteps({}); }, true, ""},
        {"busy driver", [] { CameraDriver::FailRequest(CameraRequest::Steps, EBUSY); }, true,
            "Failed with error: Device or resource busy\n"},
        {"steps unreadable", [] { CameraDriver::FailRequest(CameraRequest::Steps, EIO); }, false, kEIO},
        {"sizes unreadable", [] { CameraDriver::FailRequest(CameraRequest::AreaConfig, EIO); }, false, kEIO},
        {"stitch record unreadable", [] { CameraDriver::FailRequest(CameraRequest::StitchConfig, EIO); }, false,
            kEIO},
        {"channels unreadable",
            [] { VideoChannels::FailNext(SimDriver::VideoChannelCall::GetAll, "no channel service"); }, false,
            "qmf_channel_get_all: no channel service\n"},
    };
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CameraDriver::SetSteps({{"trfm_rotate", "sensor", "yuv"}});
        // Starts each case from a graph with two nodes, so the empty graph checked at the end
        // proves that the rebuild removed the old one.
        ASSERT_TRUE(OnCore([this] { return m_Impl->DestroyAndRebuildGraph(); }));
        ASSERT_EQ(GraphNodes().size(), 2U);
        // Must come after the good rebuild. FailRequest and FailNext fail a single call, and the
        // rebuild above would use that failure up.
        c.arrange();
        EXPECT_EQ(OnCore([this] { return m_Impl->DestroyAndRebuildGraph(); }), c.built);
        EXPECT_TRUE(GraphNodes().empty());
        EXPECT_TRUE(Contains(m_Capture.Err(), c.line));
    }
}

TEST_F(PluginImplTest, ResolutionsOfMatrixAndPassThroughSteps)
{
    struct Case {
        const char* name;
        std::vector<SimDriver::Step> steps;
        std::function<void()> arrange;
        Nodes nodes;
        std::string error;
    };
    // A stitch size replaces the capture size only from two sensors on: with one sensor of 640 x
    // 480 the node keeps 1920 x 1080, with two it takes 640 x 480 from the first. ENOENT for the
    // stitch record means there is no stitching and the build goes on, while EIO ends it. In the
    // first case mask gets 1280 x 720, the size of yuv, and not that of sensor.
    const Case cases[] = {
        {"pass-through takes its source's size", {{"trfm_rotate", "sensor", "yuv, mask"}}, [] {},
            {{"sensor[0]", Resolution{1920, 1080}}, {"yuv[0]", Resolution{1280, 720}},
                {"mask[0]", Resolution{1280, 720}}},
            ""},
        {"one stitched sensor: capture size", {{"trfm_rotate", "sensor", "yuv"}},
            [] { CameraDriver::SetStitchedSensors({{640, 480}}); },
            {{"sensor[0]", Resolution{1920, 1080}}, {"yuv[0]", Resolution{1280, 720}}}, ""},
        {"stitch record missing", {{"trfm_rotate", "sensor", "yuv"}},
            [] { CameraDriver::FailRequestAlways(CameraRequest::StitchConfig, ENOENT); },
            {{"sensor[0]", Resolution{1920, 1080}}, {"yuv[0]", Resolution{1280, 720}}}, ""},
        {"two stitched sensors: stitch sizes", {{"trfm_rotate", "sensor", "yuv"}},
            [] { CameraDriver::SetStitchedSensors({{640, 480}, {800, 600}}); },
            {{"sensor[0]", Resolution{640, 480}}, {"yuv[0]", Resolution{1280, 720}}}, ""},
        {"negative capture size", {{"trfm_rotate", "sensor", "yuv"}}, [] { CameraDriver::SetCaptureSize(-1, 1080); },
            {}, "safe_cast: value is negative and cannot fit in unsigned type\n"},
        {"negative output size", {{"trfm_rotate", "sensor", "yuv"}}, [] { CameraDriver::SetOutputSize(1280, -720); },
            {}, "safe_cast: value is negative and cannot fit in unsigned type\n"},
        {"matrix of an unknown step", {{"trfm_other", "sensor", "yuv"}},
            [] {
                // The fixture adds data for trfm_rotate only. This step needs a matrix of its own
                // to get as far as the check of its name.
                CameraDriver::AddTransform(
                    {0, "trfm_other", 0}, TransformType::Matrix, Data::MatrixCollection({{1, 0, 0, 1, 0, 0}}));
            },
            {}, "Unknown step using matrices: 'trfm_other'\n"},
        {"stitch record unreadable", {{"trfm_rotate", "sensor", "yuv"}},
            [] { CameraDriver::FailRequestAlways(CameraRequest::StitchConfig, EIO); }, {}, kEIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CameraDriver::SetSteps(c.steps);
        // Runs before Start(), because the sizes and the stitch record are read while setup builds
        // the graph.
        c.arrange();
        Start();
        EXPECT_EQ(GraphNodes(), c.nodes);
        EXPECT_TRUE(Contains(m_Capture.Err(), c.error));
        Destroy();
        // These settings last across plugin instances, so they are put back for the next case; the
        // error number 0 ends the lasting failure. The steps need no such care, as each case sets
        // its own.
        CameraDriver::FailRequestAlways(CameraRequest::StitchConfig, 0);
        CameraDriver::SetCaptureSize(1920, 1080);
        CameraDriver::SetOutputSize(1280, 720);
        CameraDriver::SetStitchedSensors({});
    }
}

TEST_F(PluginImplTest, ResolutionsOfTableSteps)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Nodes nodes;
        std::string error;
    };
    const TransformKey stitching{0, "stitching_transform", 0};
    const TransformKey horizon{0, "horizon_straightening", 0};
    const Case cases[] = {
        {"stitching: output width and stitched height",
            [&] {
                // Each table gives its own pair of nodes, so two tables make sensor[0], sensor[1],
                // yuv[0] and yuv[1].
                CameraDriver::SetSteps({{"stitching_transform", "sensor", "yuv"}});
                CameraDriver::AddTransform(stitching, TransformType::Table, Tables({{5, 5}, {5, 5}}));
                CameraDriver::SetStitchedSensors({{640, 480}, {800, 600}});
                // yuv[n] takes the width at position n and the common height: 1000 x 900 for
                // yuv[0] and 1100 x 900 for yuv[1]. The widths at positions 2 and 3 have no table
                // and stay unused.
                CameraDriver::SetStitchedOutputWidths({1000, 1100, 1200, 1300});
                CameraDriver::SetStitchedHeight(900);
            },
            {{"sensor[0]", Resolution{640, 480}}, {"sensor[1]", Resolution{800, 600}},
                {"yuv[0]", Resolution{1000, 900}}, {"yuv[1]", Resolution{1100, 900}}},
            ""},
        {"stitched-sensor count above the record's room",
            [&] {
                CameraDriver::SetSteps({{"stitching_transform", "sensor", "yuv"}});
                CameraDriver::AddTransform(stitching, TransformType::Table, Tables({{5, 5}}));
                CameraDriver::SetStitchedSensors({{640, 480}, {800, 600}, {1, 1}, {2, 2}});
                // Filling the raw record allows a count that disagrees with its contents, here 9.
                // The count is at byte 0, the first sensor size at byte 8 and the first output
                // width at byte 88. Only the entries for index 0 are filled, as the single table
                // asks for no other, and the build is expected to go on with them.
                std::array<std::byte, 136> record{};
                const std::uint32_t count = 9;
                std::memcpy(record.data(), &count, sizeof(count));
                const std::uint32_t sensor0[] = {640, 480};
                std::memcpy(record.data() + 8, sensor0, sizeof(sensor0));
                const std::uint32_t width0 = 1000;
                std::memcpy(record.data() + 88, &width0, sizeof(width0));
                CameraDriver::SetStitchConfig(record);
                // The height is not part of the record above and has to be set separately, or
                // yuv[0] would not come out as 1000 x 900.
                CameraDriver::SetStitchedHeight(900);
            },
            {{"sensor[0]", Resolution{640, 480}}, {"yuv[0]", Resolution{1000, 900}}}, ""},
        {"horizon straightening: output size",
            [&] {
                CameraDriver::SetSteps({{"horizon_straightening", "sensor", "yuv"}});
                CameraDriver::AddTransform(horizon, TransformType::Table, Tables({{5, 5}}));
            },
            {{"sensor[0]", Resolution{1920, 1080}}, {"yuv[0]", Resolution{1280, 720}}}, ""},
        {"horizon straightening: negative output size",
            [&] {
                CameraDriver::SetSteps({{"horizon_straightening", "sensor", "yuv"}});
                CameraDriver::AddTransform(horizon, TransformType::Table, Tables({{5, 5}}));
                // Only the width is negative. The conversion to an unsigned size refuses it, and
                // the graph stays empty rather than getting a huge width.
                CameraDriver::SetOutputSize(-1280, 720);
            },
            {}, "safe_cast: value is negative and cannot fit in unsigned type\n"},
        {"table of an unknown step",
            [&] {
                // The same step name is accepted with a matrix. It is the pairing with a table
                // that is refused, so the data type decides which set of step names applies.
                CameraDriver::SetSteps({{"trfm_rotate", "sensor", "yuv"}});
                CameraDriver::AddTransform(kRotate, TransformType::Table, Tables({{5, 5}}));
            },
            {}, "Unknown step using transform tables: 'trfm_rotate'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the steps and transforms of the case before. The default sizes are set ahead of
        // arrange, so that a case can still override them, as the negative output size does.
        CameraDriver::Reset();
        CameraDriver::SetCaptureSize(1920, 1080);
        CameraDriver::SetOutputSize(1280, 720);
        c.arrange();
        Start();
        EXPECT_EQ(GraphNodes(), c.nodes);
        EXPECT_TRUE(Contains(m_Capture.Err(), c.error));
        Destroy();
    }
}

// A source index past the stitching record's outputs is a missing size, not a read past the record.
TEST_F(PluginImplTest, StitchingSourceIndexPastTheRecordHasNoResolution)
{
    Start();
    // Takes the place of the host's graph in a direct call and keeps what is added: the node's
    // text and its resolution, which may be empty. Edges are accepted but not recorded, because
    // the test is about nodes.
    class RecordingSubGraph : public VXR::GraphSystem::ISubGraph {
    public:
        void Clear() override {}
        NodeID AddNode(const Space& space, const std::optional<Resolution>& resolution) override
        {
            nodes[NodeID(space).ToString()] = resolution;
            return NodeID(space);
        }
        NodeID AddAnonymousNode(std::uint32_t coordinateTypeID, const std::string& identifier) override
        {
            nodes[identifier] = std::nullopt;
            // Counted after the insertion, so the first node gets number 1 and each new identifier
            // a different one. Adding the same identifier twice would give the same number again.
            const auto number = static_cast<std::uint16_t>(nodes.size());
            return NodeID::Anonymous(number, static_cast<std::uint8_t>(coordinateTypeID));
        }
        EdgeID AddEdge(const NodeID& src, const NodeID& dst, std::uint64_t /*transformTypeID*/) override
        {
            return EdgeID(src, dst);
        }
        Nodes nodes;
    };
    RecordingSubGraph subGraph;
    const TransformDesc desc{"stitching_transform", MERVAL_TYPE_TABLE, 0, 0, 5, 1.0F};
    // Source and destination both use index 5. The expected identifier ANONYMOUS_5 is the source
    // name with that index appended.
    const std::vector<TransformEdge> edges{{"stitching_transform_5", {desc}, "ANONYMOUS_", 5, "yuv", 5}};
    // Lists the indices in use under each node name and must agree with the edges above, which
    // refer to the same names and indices.
    const PluginImpl::NodeMap nodes{{"ANONYMOUS_", {5}}, {"yuv", {5}}};
    OnCore([&] {
        try {
            // Called directly, with hand-made nodes and edges, to reach an index that the
            // simulated driver does not offer. Start() has to come first, since the call needs a
            // live plugin.
            m_Impl->RegisterNodesAndEdges(subGraph, {}, nodes, edges);
        } catch (const VXR::Exception::Base&) {
            // No driver transform behind the edge: its transcoder refuses; the nodes are what counts.
        }
    });
    // Both nodes are still added, only without a size. An index past the record therefore costs
    // the resolution and not the node.
    EXPECT_EQ(subGraph.nodes, (Nodes{{"ANONYMOUS_5", std::nullopt}, {"yuv[5]", std::nullopt}}));
    EXPECT_TRUE(Contains(m_Capture.Out(), "Missing resolution from source node: ANONYMOUS_\n"));
}

TEST_F(PluginImplTest, DewarpEdgeWaitsForAChannelResolution)
{
    struct Case {
        const char* name;
        std::vector<SimDriver::ChannelResolution> resolutions;
        std::optional<Resolution> yuv;
        std::size_t edges;
    };
    // A grid of 17 x 10 nodes has 16 x 9 cells, so the picture must be 16:9. 1920 x 1080 fits and
    // is chosen although it comes second; 640 x 480 is 4:3, so yuv[1] stays without a size and
    // neither direction gets an edge.
    const Case cases[] = {
        {"matching aspect ratio", {{640, 480}, {1920, 1080}}, Resolution{1920, 1080}, 2},
        {"no matching aspect ratio: deferred", {{640, 480}}, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CameraDriver::Reset();
        // No output size is set here: the size of yuv is expected to come from the channel list.
        CameraDriver::SetCaptureSize(1920, 1080);
        CameraDriver::SetSteps({{"trfm_dewarp", "sensor", "yuv"}});
        // 17 x 10 grid nodes: 16 / 9.
        CameraDriver::AddTransform({0, "trfm_dewarp", 1}, TransformType::Table, Tables({{17, 10}}));
        VideoChannel channel;
        // The two ids differ on purpose of the check: the node is yuv[1], in line with typeId 1
        // and the index in the transform key, not with id 2.
        channel.id = 2;
        channel.typeId = 1;
        channel.type = "view";
        channel.enabled = true;
        channel.resolutions = c.resolutions;
        VideoChannels::SetChannels({channel});
        Start();
        EXPECT_EQ(GraphNodes(), (Nodes{{"sensor[0]", Resolution{1920, 1080}}, {"yuv[1]", c.yuv}}));
        EXPECT_EQ(EdgeCount(), c.edges);
        Destroy();
    }
}

// The stages build on each other: each one starts from the graph and the driver state that the
// previous one left, so their order matters.
TEST_F(PluginImplTest, DriverUpdates)
{
    Start();
    const EdgeID forward(Node(EnumSpace::SENSOR), Node(EnumSpace::YUV));
    SubscribeEdge(forward);
    const auto first = Stored<TransformTypeMatrix>(forward);
    ASSERT_NE(first, nullptr);
    const auto generation = Generation();

    // New matrix values: republished in place.
    CameraDriver::SetTransformBytes(kRotate, Data::MatrixCollection({{0, -1, 1, 0, 0, 0}}));
    // The entry names the step itself. The matrix changes from the identity to a quarter turn, so
    // the stored values must differ while the graph generation stays the same.
    NotifyAndWait({{0, 0, "trfm_rotate"}});
    const auto second = Stored<TransformTypeMatrix>(forward);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->m, first->m);
    EXPECT_EQ(Generation(), generation);

    // Multiview alone changes nothing.
    const unsigned queried = CameraDriver::RequestCount(CameraRequest::UpdatedTransform);
    NotifyAndWait({{0, 0, "multiview"}});
    EXPECT_EQ(Generation(), generation);
    EXPECT_EQ(CameraDriver::RequestCount(CameraRequest::UpdatedTransform), queried);

    // A scenario change rebuilds without asking for transform data.
    CameraDriver::SetSteps({{"trfm_rotate", "sensor", "yuv, mask"}});
    // The entry names both a step and the scenario. The scenario takes precedence: everything is
    // rebuilt, so a separate query for the step is not made.
    NotifyAndWait({{0, 0, "trfm_rotate, scenario"}});
    EXPECT_GT(Generation(), generation);
    EXPECT_EQ(CameraDriver::RequestCount(CameraRequest::UpdatedTransform), queried);
    EXPECT_EQ(GraphNodes().size(), 3U);

    // A changed data layout rebuilds the graph with the new kind.
    SubscribeEdge(forward);
    // Taken after the scenario rebuild, so that a higher value below can only come from the change
    // of type.
    const auto rebuilt = Generation();
    CameraDriver::SetTransformType(kRotate, TransformType::NoTransform);
    NotifyAndWait({{0, 0, "trfm_rotate"}});
    EXPECT_GT(Generation(), rebuilt);
    // Without a matrix, yuv no longer takes the output size of 1280 x 720. It inherits 1920 x 1080
    // from sensor, and mask inherits that in turn.
    EXPECT_EQ(GraphNodes(), (Nodes{{"sensor[0]", Resolution{1920, 1080}}, {"yuv[0]", Resolution{1920, 1080}},
                                {"mask[0]", Resolution{1920, 1080}}}))
        << "a pass-through takes its source's size";

    // The open registrations are counted after teardown, when none may be left from any of the
    // graphs built in this test.
    Destroy();
    EXPECT_EQ(CameraDriver::OpenRegistrations(), 0U);
    EXPECT_TRUE(CameraDriver::Faults().empty());
}

TEST_F(PluginImplTest, DestroyGivesBackTheRegistrationOfAWaitingStep)
{
    // A matrix where a table is needed: the step waits, and its registration is kept to ask for
    // its state at the next notification.
    CameraDriver::SetSteps({{"horizon_straightening", "sensor", "yuv"}});
    // The type in the driver is what makes the step wait: horizon_straightening works with tables,
    // as the table cases above show, and here it finds a matrix.
    CameraDriver::AddTransform(
        {0, "horizon_straightening", 0}, TransformType::Matrix, Data::MatrixCollection({{1, 0, 0, 1, 0, 0}}));
    Start();
    ASSERT_EQ(CameraDriver::OpenRegistrations(), 1U);

    Destroy();
    // Exactly one request: the registration is given back once, and not a second time by another
    // part of the teardown.
    EXPECT_EQ(CameraDriver::RequestCount(CameraRequest::Unregister), 1U);
    EXPECT_EQ(CameraDriver::Faults(), std::vector<std::string>{}) << "no descriptor closed with a registration";
}

} // namespace
