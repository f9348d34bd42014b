/*
 * Checks in two stages how transform steps become graph edges: first the filling in of missing
 * node names, then the stage that asks a simulated camera driver for data and appends edges.
 * Driver data is set up before a resolve call. Edges already in the caller's vector decide which
 * source indices a later step continues from. The resolver remembers steps it could not finish, so
 * the order of calls within a test matters. Request, registration and mapping counts show what was
 * kept or given back.
 */
#include "Service/Backend/KORVEX8/TransformStepResolver.hpp"

#include "Common/Exception/Base.hpp"
#include "Service/DriverFixture.hpp"

#include "SimDriver/TransformData.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using namespace VXR::ImagePipeline::Service;
using namespace std::chrono_literals;
using SimDriver::CameraDriver;
using SimDriver::CameraRequest;
using SimDriver::TransformKey;
using SimDriver::TransformType;
using VXR::Testing::Contains;
namespace Data = SimDriver::TransformData;

// Used for failure messages. An empty node name stays visible as a blank: step a from sensor with
// no destination prints as "{a: sensor -> } ".
std::string Describe(const std::vector<TransformStep>& steps)
{
    std::string text;
    for (const auto& step : steps) {
        text += "{" + step.stepName + ": " + step.srcNodeName + " -> " + step.dstNodeName + "} ";
    }
    return text;
}

TEST(ResolveIncompleteStepsTest, Passes)
{
    struct Case {
        const char* name;
        std::vector<TransformStep> steps;
        // Compared as a whole list, so the number and position of inserted pass-through steps
        // matter as well as the filled names.
        std::vector<TransformStep> resolved;
    };
    // In the "both ends" row the missing outer names become sensor and encoded. Between two steps,
    // a gap known on one side takes the neighbour's name, and a gap open on both sides gets
    // ANONYMOUS_n, counted from 0 along the list. A comma list keeps its first name and adds a
    // pass-through step per further name: "yuv, mask, vca" gives two extra steps. The dewarp rows
    // are the exception: its open destination is not given an anonymous name.
    const Case cases[] = {
        {"first source", {{"trfm_rotate", "", "yuv"}}, {{"trfm_rotate", "sensor", "yuv"}}},
        {"both ends", {{"trfm_rotate", "", ""}}, {{"trfm_rotate", "sensor", "encoded"}}},
        {"split destination", {{"a", "sensor", "yuv, mask, vca"}},
            {{"a", "sensor", "yuv"}, {"PASS_THROUGH_yuv_mask", "yuv", "mask"},
                {"PASS_THROUGH_mask_vca", "mask", "vca"}}},
        {"empty last destination before an empty source", {{"a", "sensor", "yuv, "}, {"b", "", "encoded"}},
            {{"a", "sensor", "yuv"}, {"b", "yuv", "encoded"}}},
        {"empty last destination at the end", {{"a", "sensor", "yuv, "}},
            {{"a", "sensor", "yuv"}, {"PASS_THROUGH_yuv_", "yuv", ""}}},
        {"disagreeing neighbours", {{"a", "sensor", "yuv"}, {"b", "mask", "encoded"}},
            {{"a", "sensor", "yuv"}, {"PASS_THROUGH_yuv_mask", "yuv", "mask"}, {"b", "mask", "encoded"}}},
        {"one end missing", {{"a", "sensor", ""}, {"b", "yuv", ""}, {"c", "", "encoded"}},
            {{"a", "sensor", "yuv"}, {"b", "yuv", "ANONYMOUS_0"}, {"c", "ANONYMOUS_0", "encoded"}}},
        {"anonymous nodes", {{"a", "sensor", ""}, {"b", "", ""}, {"c", "", "encoded"}},
            {{"a", "sensor", "ANONYMOUS_0"}, {"b", "ANONYMOUS_0", "ANONYMOUS_1"},
                {"c", "ANONYMOUS_1", "encoded"}}},
        {"dewarp keeps its gap", {{"trfm_dewarp", "sensor", ""}, {"b", "", ""}, {"c", "", "encoded"}},
            {{"trfm_dewarp", "sensor", ""}, {"b", "", "ANONYMOUS_0"}, {"c", "ANONYMOUS_0", "encoded"}}},
        {"dewarp and multiview span the same nodes", {{"trfm_dewarp", "sensor", ""}, {"multiview", "", "yuv"}},
            {{"trfm_dewarp", "sensor", "yuv"}, {"multiview", "sensor", "yuv"}}},
    };
    for (const auto& c : cases) {
        auto steps = c.steps;
        // The resolver rewrites its argument in place, hence the copy above. A new resolver per
        // row also keeps state from leaking between rows, which expect numbering to start at
        // ANONYMOUS_0.
        TransformStepResolver().ResolveIncompleteSteps(steps);
        EXPECT_EQ(steps, c.resolved) << c.name << ": " << Describe(steps);
    }
}

class TransformStepResolverTest : public VXR::Testing::DriverFixture {
protected:
    // The backend has to exist before a test body runs, because Resolve dereferences m_Backend.
    TransformStepResolverTest() { MakeBackend(); }

    // Runs the resolver on the core and hands back its result. The steps are const here, so open
    // node names must be filled by ResolveIncompleteSteps beforehand. New edges go behind those
    // already in the vector.
    bool Resolve(const std::vector<std::uint8_t>& channels, const std::vector<TransformStep>& steps,
        std::vector<TransformEdge>& edges)
    {
        return OnCore([&] { return m_Resolver.ResolveMultiChannelSteps(*m_Backend, channels, steps, edges); });
    }

    bool Waiting(const std::string& name) { return m_Resolver.HasWaitingSteps({name}); }

    // A collection of tables of the given columns x rows.
    static std::vector<std::byte> Tables(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& grids)
    {
        // Grid shape shows up in the expected descriptors: the last value is 2.0 for 5 x 3 and 1.0
        // for 4 x 4, which agrees with (5 - 1) / (3 - 1) and (4 - 1) / (4 - 1).
        std::vector<Data::Table> tables;
        for (const auto& [columns, rows] : grids) {
            tables.push_back(
                Data::MakeTable(4, 4, columns, rows, [](double x, double y) { return std::pair{x, y}; }));
        }
        return Data::TableCollection(tables);
    }

    static TransformEdge Edge(
        std::string name, TransformDesc desc, std::string src, VXR::SpaceIndex srcIndex, std::string dst,
        VXR::SpaceIndex dstIndex)
    {
        return {std::move(name), {std::move(desc)}, std::move(src), srcIndex, std::move(dst), dstIndex};
    }

    // Stands in for an edge made by an earlier step. The tests vary just its destination node and
    // index, which a following step picks up as its source; the other values are filler.
    static TransformEdge EndingAt(const std::string& node, VXR::SpaceIndex index)
    {
        return Edge("e", {"x", MERVAL_TYPE_MATRIX, 0, 0, 0, 0.0F}, "sensor", 0, node, index);
    }

    // Lives through a whole test, so a step left waiting by one Resolve call is still known to the
    // next.
    TransformStepResolver m_Resolver;
};

TEST_F(TransformStepResolverTest, OtherStepsStartOrContinueEdges)
{
    CameraDriver::AddTransform({0, "trfm_rotate", 0}, TransformType::Matrix, Data::MatrixCollection({{1, 0, 0, 1, 0, 0}}));
    const TransformDesc rotate{"trfm_rotate", MERVAL_TYPE_MATRIX, 0, 0, 0, 0.0F};
    const TransformDesc passThrough{"", MERVAL_TYPE_NO_TRANSFORM, 0, 0, 0, 0.0F};

    std::vector<TransformEdge> edges;
    // The second step starts at yuv, where the first one ended, so it continues index 0. The third
    // starts at x, which no edge reaches: it adds nothing, yet the call still succeeds.
    ASSERT_TRUE(Resolve({0}, {{"trfm_rotate", "sensor", "yuv"}, {"PASS_THROUGH_yuv_mask", "yuv", "mask"},
                                 {"PASS_THROUGH_x_y", "x", "y"}}, edges));
    EXPECT_EQ(edges, (std::vector<TransformEdge>{Edge("trfm_rotate_0", rotate, "sensor", 0, "yuv", 0),
                         Edge("PASS_THROUGH_yuv_mask_0", passThrough, "yuv", 0, "mask", 0)}))
        << "nothing reaches x";
    EXPECT_TRUE(Contains(m_Capture.Out(), "stepName='trfm_rotate' Backend returned transform.type='MERVAL_TYPE_MATRIX'\n"));

    edges = {EndingAt("yuv", 2), EndingAt("yuv", 1), EndingAt("yuv", 2), EndingAt("mask", 3)};
    // Distinct indices ending at yuv are continued in the order they first appear: 2, 1, 2 gives
    // one edge for 2 and then one for 1. The edge ending at mask is ignored, so four edges grow to
    // six.
    ASSERT_TRUE(Resolve({0}, {{"trfm_rotate", "yuv", "vca"}}, edges));
    ASSERT_EQ(edges.size(), 6U);
    EXPECT_EQ(edges[4], Edge("trfm_rotate_2", rotate, "yuv", 2, "vca", 2));
    EXPECT_EQ(edges[5], Edge("trfm_rotate_1", rotate, "yuv", 1, "vca", 1));
    EXPECT_EQ(CameraDriver::OpenRegistrations(), 0U);
    EXPECT_TRUE(CameraDriver::Faults().empty());
}

TEST_F(TransformStepResolverTest, DewarpMakesAnEdgePerChannel)
{
    CameraDriver::AddTransform({0, "trfm_dewarp", 1}, TransformType::Table, Tables({{5, 3}}));
    std::vector<TransformEdge> edges;
    ASSERT_TRUE(Resolve({0, 1, 2}, {{"trfm_dewarp", "sensor", "yuv"}}, edges));

    // Both edges leave sensor index 0, and the channel number becomes the destination index and
    // the name suffix. Channel 0 gets an edge without a transform, and channel 2 gets none,
    // although the call as a whole succeeds.
    EXPECT_EQ(edges, (std::vector<TransformEdge>{
                         Edge("trfm_dewarp_0", {"trfm_dewarp", MERVAL_TYPE_NO_TRANSFORM, 0, 0, 0, 0.0F}, "sensor", 0,
                             "yuv", 0),
                         Edge("trfm_dewarp_1", {"trfm_dewarp", MERVAL_TYPE_TABLE, 0, 1, 0, 2.0F}, "sensor", 0, "yuv",
                             1)}))
        << "channel 2 has no driver data";
    // One registration for channel 1, ten refused for channel 2; channel 0 is never asked for.
    EXPECT_EQ(CameraDriver::RequestCount(CameraRequest::Register), 11U);
    EXPECT_EQ(CameraDriver::OpenRegistrations(), 0U);
    EXPECT_EQ(CameraDriver::LiveMappings(), 0U);
    EXPECT_TRUE(Contains(m_Capture.Out(), "Exceeded maximum attempts to register to 'trfm_dewarp' transform"))
        << "quiet";
    EXPECT_EQ(CameraDriver::RequestCount(CameraRequest::Unregister), 1U) << "channel 2 holds nothing to give back";
    EXPECT_EQ(CameraDriver::Faults(), std::vector<std::string>{});
}

TEST_F(TransformStepResolverTest, StitchingMakesAnEdgePerTable)
{
    const TransformKey key{0, "stitching_transform", 0};
    CameraDriver::AddTransform(key, TransformType::Table, Tables({{5, 3}, {4, 4}}));
    std::vector<TransformEdge> edges;
    ASSERT_TRUE(Resolve({0}, {{"stitching_transform", "vca", "yuv"}}, edges));
    // A single registration yields both edges. The table's position in the collection serves as
    // name suffix, as source and destination index, and as the third number of the descriptor.
    EXPECT_EQ(edges, (std::vector<TransformEdge>{
                         Edge("stitching_transform_0", {"stitching_transform", MERVAL_TYPE_TABLE, 0, 0, 0, 2.0F},
                             "vca", 0, "yuv", 0),
                         Edge("stitching_transform_1", {"stitching_transform", MERVAL_TYPE_TABLE, 0, 0, 1, 1.0F},
                             "vca", 1, "yuv", 1)}));
    EXPECT_EQ(CameraDriver::LiveMappings(), 0U);

    edges.clear();
    // Registration still succeeds here and the mapping after it fails, so this covers the path
    // where a registration already obtained must be given back on failure.
    CameraDriver::FailMmap(ENOMEM);
    EXPECT_FALSE(Resolve({0}, {{"stitching_transform", "vca", "yuv"}}, edges));
    EXPECT_TRUE(edges.empty());
    EXPECT_TRUE(Contains(m_Capture.Err(), "Failed to get data from data handle of tables: [StepName: "
                                          "'stitching_transform', Channel: '0', TransformChannel: '0']\n"));
    EXPECT_EQ(CameraDriver::OpenRegistrations(), 0U);
}

TEST_F(TransformStepResolverTest, WrongTypeKeepsTheRegistrationAndAsksForItsStateNextTime)
{
    struct Case {
        const char* step;
        TransformType wrong;
    };
    for (const Case c : {Case{"stitching_transform", TransformType::Matrix},
             Case{"horizon_straightening", TransformType::Multiview}}) {
        // The old backend goes first, on the core, before the simulated driver is reset and a new
        // backend is made. Without the reset, the request counts below, which expect exactly 1,
        // would include the previous round.
        OnCore([this] { m_Backend.reset(); });
        CameraDriver::Reset();
        MakeBackend();
        m_Resolver = TransformStepResolver();
        const TransformKey key{0, c.step, 0};
        CameraDriver::AddTransform(key, c.wrong, Bytes(64));
        std::vector<TransformEdge> edges;
        EXPECT_FALSE(Resolve({0}, {{c.step, "vca", "yuv"}}, edges)) << c.step;
        EXPECT_TRUE(Waiting(c.step)) << c.step;
        EXPECT_EQ(CameraDriver::OpenRegistrations(), 1U) << c.step;

        // Payload and type are both replaced before the next Resolve, so the resolver meets a
        // table type together with table bytes.
        CameraDriver::SetTransformBytes(key, Tables({{3, 2}}));
        CameraDriver::SetTransformType(key, TransformType::Table);
        EXPECT_TRUE(Resolve({0}, {{c.step, "vca", "yuv"}}, edges)) << c.step;
        EXPECT_FALSE(Waiting(c.step)) << c.step;
        EXPECT_EQ(CameraDriver::RequestCount(CameraRequest::Register), 1U) << c.step;
        // The retry asks for the state of the registration that was kept. Registering a second
        // time would raise the Register count to 2.
        EXPECT_EQ(CameraDriver::RequestCount(CameraRequest::UpdatedTransform), 1U) << c.step;
        EXPECT_EQ(CameraDriver::OpenRegistrations(), 0U) << c.step;
        ASSERT_EQ(edges.size(), 1U) << c.step;
        EXPECT_EQ(edges[0].transformDescs[0].type, MERVAL_TYPE_TABLE) << c.step;
        EXPECT_TRUE(CameraDriver::Faults().empty()) << c.step;
    }
}

TEST_F(TransformStepResolverTest, BlendMakesAnEdgePerSourceIndex)
{
    const TransformKey key{0, "blend", 0};
    CameraDriver::AddTransform(key, TransformType::Matrix, Data::MatrixCollection({{1, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 5, 0}, {1, 0, 0, 1, 9, 0}}));
    std::vector<TransformEdge> edges{EndingAt("vca", 3), EndingAt("vca", 1), EndingAt("vca", 1)};
    ASSERT_TRUE(Resolve({0}, {{"blend", "vca", "yuv"}}, edges));
    ASSERT_EQ(edges.size(), 5U);
    // Blend sorts the distinct source indices, unlike the plain steps: 3, 1, 1 becomes 1, 3.
    // Matrix 0 goes to index 1 and matrix 1 to index 3, both ending at yuv index 0. The third
    // matrix has no partner and is merely logged.
    EXPECT_EQ(edges[3], Edge("blend_1", {"blend", MERVAL_TYPE_MATRIX, 0, 0, 0, 0.0F}, "vca", 1, "yuv", 0));
    EXPECT_EQ(edges[4], Edge("blend_3", {"blend", MERVAL_TYPE_MATRIX, 0, 0, 1, 0.0F}, "vca", 3, "yuv", 0));
    EXPECT_TRUE(Contains(m_Capture.Out(), "The number of blend matrices does not match the number of src node "
                                          "indices: Matrices: 3, Node Indicies: 2\n"));

    // The assertion leaves, and the registration does not stay behind.
    CameraDriver::SetTransformType(key, TransformType::Table);
    // A wrong type for blend throws instead of returning false and leaving the step waiting, as
    // stitching does.
    try {
        Resolve({0}, {{"blend", "vca", "yuv"}}, edges);
        FAIL() << "no assertion";
    } catch (const VXR::Exception::Base& e) {
        EXPECT_STREQ(e.what(), "ASSERT: transform.type != MERVAL_TYPE_MATRIX");
    }
    EXPECT_EQ(CameraDriver::OpenRegistrations(), 0U);
    EXPECT_TRUE(CameraDriver::Faults().empty());
}

TEST_F(TransformStepResolverTest, RefusedRegistrationBacksOffThenRegistersAgain)
{
    CameraDriver::AddTransform({0, "blend", 0}, TransformType::Matrix, Data::MatrixCollection({{1, 0, 0, 1, 0, 0}}));
    CameraDriver::FailRequestAlways(CameraRequest::Register, EBUSY);
    SimDriver::Sleeps::InterruptNext(40ms);
    std::vector<TransformEdge> edges;
    EXPECT_FALSE(Resolve({0}, {{"blend", "vca", "yuv"}}, edges));

    std::vector<std::chrono::nanoseconds> pauses{100ms, 40ms};
    // The first pause appears as two entries, 100 ms and the 40 ms left after the interruption.
    // The other nine double from 200 ms (k = 1) to 51200 ms (k = 9), so ten attempts go with ten
    // pauses.
    for (int k = 1; k < 10; ++k) {
        pauses.push_back(100ms * (1 << k));
    }
    EXPECT_EQ(SimDriver::Sleeps::Recorded(), pauses) << "an interrupted pause goes on with what was left";
    const std::string record = "[StepName: 'blend', Channel: '0', TransformChannel: '0']";
    EXPECT_TRUE(Contains(m_Capture.Out(), "Attempt 10 of 10 to register 'blend' transform: " + record +
                                              " failed with exception: IOCTL: '3226745090' - Failed with error: "
                                              "Device or resource busy\n"));
    EXPECT_TRUE(Contains(m_Capture.Err(), "Exceeded maximum attempts to register to 'blend' transform: " + record + "\n"));
    EXPECT_TRUE(Waiting("blend"));
    // Names must match in full; a prefix of a waiting step does not count.
    EXPECT_FALSE(Waiting("blen"));

    // The driver holds nothing for the step: it is registered again, not asked about.
    CameraDriver::FailRequestAlways(CameraRequest::Register, 0);
    EXPECT_TRUE(Resolve({0}, {{"blend", "vca", "yuv"}}, edges));
    EXPECT_FALSE(Waiting("blend"));
    // Ten refused attempts plus the one that succeeds; refused requests are counted too.
    EXPECT_EQ(CameraDriver::RequestCount(CameraRequest::Register), 11U);
    EXPECT_EQ(CameraDriver::RequestCount(CameraRequest::UpdatedTransform), 0U);
    EXPECT_TRUE(CameraDriver::Faults().empty());
}

TEST_F(TransformStepResolverTest, MultiviewReplacesTheDewarpedChannel)
{
    for (const std::int32_t c : {1, 2, 3}) {
        // Dewarp looks its channel up in the last part of the key, while multiview below has it in
        // the first part.
        CameraDriver::AddTransform({0, "trfm_dewarp", c}, TransformType::Table, Tables({{3, 2}}));
    }
    CameraDriver::AddTransform({1, "multiview", 0}, TransformType::Multiview, Data::Multiview());
    CameraDriver::AddTransform({2, "multiview", 0}, TransformType::Matrix, Data::MatrixCollection({{1, 0, 0, 1, 0, 0}}));
    std::vector<TransformStep> steps{{"trfm_dewarp", "sensor", ""}, {"multiview", "", "yuv"}};
    // Fills the gap so that both steps run from sensor to yuv. They then describe the same stretch
    // of the graph, which is why multiview data affects the dewarp edges.
    OnCore([&] { m_Resolver.ResolveIncompleteSteps(steps); });
    std::vector<TransformEdge> edges;
    ASSERT_TRUE(Resolve({1, 2, 3}, steps, edges));

    // Channel 1 is multiview; channel 2's data is not ready; channel 3 has none.
    std::vector<std::string> names;
    for (const auto& edge : edges) {
        names.push_back(edge.name);
    }
    EXPECT_EQ(names, std::vector<std::string>{"trfm_dewarp_2"});
    EXPECT_TRUE(Waiting("multiview")) << "the keys of channels 2 and 3 are cut at their digits";
    EXPECT_FALSE(Waiting("trfm_dewarp"));
    // Channel 2 was registered but holds a matrix instead of multiview data, so it waits with its
    // registration open. Channel 3 was never accepted and has nothing to hold.
    EXPECT_EQ(CameraDriver::OpenRegistrations(), 1U) << "channel 2's registration is kept";
}

} // namespace
