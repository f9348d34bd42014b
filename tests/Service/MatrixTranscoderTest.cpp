/*
 * Checks how driver matrices become published records, and that the pass-through transcoder
 * publishes none. Publish() carries most tests: it puts matrices into the simulated driver, builds
 * a transcoder on m_Resolutions, registers one edge and returns the record, the exception text and
 * the subscription state as an Outcome. The driver keeps static state and the resolutions are a
 * fixture member, so a case must set the yuv size before it calls Publish(). Cases that fail are
 * told apart by how they fail: a logged line or a thrown exception.
 */
#include "Service/Backend/KORVEX8/TransformTranscoderMatrix.hpp"
#include "Service/Backend/KORVEX8/TransformTranscoderPassThrough.hpp"

#include "Service/TranscoderFixture.hpp"

#include "SimDriver/TransformData.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

using namespace VXR::ImagePipeline::Service;
using VXR::Coordinate::Cartesian2D;
using VXR::ImagePipeline::TransformTypeMatrix;
using VXR::Testing::Contains;
using SimDriver::CameraDriver;
using SimDriver::TransformType;
namespace Data = SimDriver::TransformData;

// The index picks the matrix inside the step's collection. It is not part of the driver key, which
// stays {0, step, 0} in these tests.
TransformDesc Desc(const std::string& step, std::uint64_t index = 0)
{
    return {step, MERVAL_TYPE_MATRIX, 0, 0, index, 0.0F};
}

// The last two values are a translation. They are set to 7 and 9 so that the rotation cases show
// it is ignored: neither number reaches an expected matrix.
const Data::Matrix kQuarterTurn = {0, -1, 1, 0, 7, 9};

class MatrixTranscoderTest : public VXR::Testing::TranscoderFixture {
protected:
    struct Outcome {
        std::unique_ptr<Packet<TransformTypeMatrix>> record; // none when refused
        std::string thrown;
        bool stillSubscribed = false;
    };

    // One direction of an edge whose driver step holds the matrices.
    Outcome Publish(const std::string& step, const std::vector<Data::Matrix>& matrices, bool forward,
        std::uint64_t index = 0, std::optional<std::uint32_t> size = {})
    {
        // With a size given, the driver reports that many bytes instead of the collection's real
        // length, which lets a case cut the data short.
        CameraDriver::AddTransform({0, step, 0}, TransformType::Matrix, Data::MatrixCollection(matrices), size);
        auto& transcoder = Build<TransformTranscoderMatrix>({Desc(step, index)}, m_Resolutions);
        const auto& edge = forward ? m_Forward : m_Reverse;
        Outcome outcome;
        try {
            const bool published = Register(edge);
            // Holds for a refusal too: false must go with no pending record. When Register throws,
            // this check is skipped and only the text is kept.
            EXPECT_EQ(published, PendingRecords() == 1);
        } catch (const VXR::Exception::Base& e) {
            outcome.thrown = e.what();
        }
        // Has to be read before Unregister below, which ends the subscription.
        outcome.stillSubscribed = transcoder.IsSubscribed(forward);
        auto records = Take<TransformTypeMatrix>();
        if (records.size() == 1) {
            EXPECT_EQ(records[0]->edge, edge);
            outcome.record = std::move(records[0]);
        }
        Unregister(edge);
        return outcome;
    }

    // Publish() builds a new transcoder for each call, so a yuv size changed here takes effect
    // with the next call.
    ResolutionData m_Resolutions{{{"sensor", 0}, {1920, 1080}}, {{"yuv", 0}, {3840, 1080}}};
};

TEST_F(MatrixTranscoderTest, EachStepHasItsRuleInEachDirection)
{
    struct Case {
        const char* name;
        std::string step;
        Data::Matrix r;
        VXR::Resolution dst;
        bool forward;
        // Stored column by column, for coordinates from 0 to 1: x' = m0*x + m3*y + m6 and y' =
        // m1*x + m4*y + m7.
        std::array<double, 9> m;
    };
    // A rotation is the driver's matrix in reverse and its inverse in forward; a blend is the
    // other way round. In the right half case 1920 / 3840 gives m0 = 0.5, and the offset -1920
    // becomes 1920 / 3840 = 0.5 in m6. In the skewed case the offsets become 960 / 3840 = 0.25 and
    // -540 / 2160 = -0.25, so m6 = 2 * 0.25 - 0.5 * 0.25 = 0.375 and m7 = 0.25 * 0.25 - 1 * 0.25 =
    // -0.1875.
    const std::vector<Case> cases = {
        {"quarter turn, reverse", "trfm_rotate", kQuarterTurn, {3840, 1080}, false, {0, 1, 0, -1, 0, 0, 1, 0, 1}},
        {"quarter turn, forward", "trfm_rotate", kQuarterTurn, {3840, 1080}, true, {0, -1, 0, 1, 0, 0, 0, 1, 1}},
        {"stitching rotation, reverse", "stitching_rotation", kQuarterTurn, {3840, 1080}, false,
            {0, 1, 0, -1, 0, 0, 1, 0, 1}},
        {"stitching rotation, forward", "stitching_rotation", kQuarterTurn, {3840, 1080}, true,
            {0, -1, 0, 1, 0, 0, 0, 1, 1}},
        {"right half, forward", "blend", {1, 0, 0, 1, -1920, 0}, {3840, 1080}, true, {0.5, 0, 0, 0, 1, 0, 0.5, 0, 1}},
        {"right half, reverse", "blend", {1, 0, 0, 1, -1920, 0}, {3840, 1080}, false, {2, 0, 0, 0, 1, 0, -1, 0, 1}},
        // The translation is taken through the driver's r0, not through the replaced m0.
        {"skewed placement, forward", "blend", {2, 0.5, 0.25, 1, -960, 540}, {3840, 2160}, true,
            {0.5, 0.25, 0, 0.5, 1, 0, 0.375, -0.1875, 1}},
    };
    for (const auto& c : cases) {
        m_Resolutions[{"yuv", 0}] = c.dst;
        const auto outcome = Publish(c.step, {c.r}, c.forward);
        ASSERT_TRUE(outcome.record) << c.name << ": " << outcome.thrown;
        const TransformTypeMatrix& matrix = outcome.record->data;
        EXPECT_EQ(matrix.m, c.m) << c.name;
        const std::array<std::uint32_t, 4> sizes = {
            matrix.srcWidth, matrix.srcHeight, matrix.dstWidth, matrix.dstHeight};
        // The size fields stay 0 even for a blend, whose matrix already has the picture sizes
        // divided in.
        EXPECT_EQ(sizes, (std::array<std::uint32_t, 4>{})) << c.name;
    }

    // The quarter turn about the centre of the picture.
    m_Resolutions[{"yuv", 0}] = {3840, 1080};
    const auto turn = Publish("trfm_rotate", {kQuarterTurn}, false);
    ASSERT_TRUE(turn.record);
    EXPECT_EQ(turn.record->data * Cartesian2D(0.5, 0.5), Cartesian2D(0.5, 0.5));
    // Here x' = 1 - y and y' = x, so the middle of the right edge moves to the middle of the
    // bottom edge, (0.5, 1).
    EXPECT_EQ(turn.record->data * Cartesian2D(1, 0.5), Cartesian2D(0.5, 1));
}

TEST_F(MatrixTranscoderTest, BadDriverDataAndStepsPublishNothing)
{
    const Data::Matrix zero = {0, 0, 0, 0, 0, 0};
    struct Case {
        const char* name;
        std::string step;
        std::vector<Data::Matrix> matrices;
        std::optional<std::uint32_t> size;
        std::uint64_t index;
        VXR::Resolution dst;
        bool forward;
        std::string line;   // logged at level 4, or
        std::string thrown; // the exception's text
    };
    // A matrix takes 24 bytes after a 4-byte count, so matrix 1 ends at 4 + 2 * 24 = 52, while 28
    // bytes hold only matrix 0. The zero matrix is tried in the direction that needs an inverse:
    // forward for a rotation, reverse for a blend. The last two cases show that a step name must
    // match in full and in case.
    const std::vector<Case> cases = {
        {"position beyond the count", "trfm_rotate", {kQuarterTurn}, std::nullopt, 1, {3840, 1080}, false,
            "Transform matrix collection does not contain the expected number of matrices!", ""},
        {"count beyond the data", "trfm_rotate", {kQuarterTurn, kQuarterTurn, kQuarterTurn}, 28, 1, {3840, 1080},
            false, "Transform matrix 1 ends at byte 52, beyond the driver data of: '28' bytes", ""},
        {"placement onto no width", "blend", {{1, 0, 0, 1, 0, 0}}, std::nullopt, 0, {0, 1080}, true,
            "Cannot place the picture of step 'blend': the destination size 0 x 1080 has no area", ""},
        {"placement onto no height", "blend", {{1, 0, 0, 1, 0, 0}}, std::nullopt, 0, {3840, 0}, false,
            "Cannot place the picture of step 'blend': the destination size 3840 x 0 has no area", ""},
        {"singular rotation, forward", "trfm_rotate", {zero}, std::nullopt, 0, {3840, 1080}, true, "",
            "ASSERT: Transformation matrix is not invertible!"},
        {"singular placement, reverse", "blend", {zero}, std::nullopt, 0, {3840, 1080}, false, "",
            "ASSERT: Transformation matrix is not invertible!"},
        {"one character more", "trfm_rotatex", {kQuarterTurn}, std::nullopt, 0, {3840, 1080}, false, "",
            "Unknown step using matrices: 'trfm_rotatex'"},
        {"capital letter", "Blend", {kQuarterTurn}, std::nullopt, 0, {3840, 1080}, true, "",
            "Unknown step using matrices: 'Blend'"},
    };
    for (const auto& c : cases) {
        // Without this, a line logged by an earlier case could satisfy the search below.
        m_Capture.Clear();
        m_Resolutions[{"yuv", 0}] = c.dst;
        const auto outcome = Publish(c.step, c.matrices, c.forward, c.index, c.size);
        EXPECT_FALSE(outcome.record) << c.name;
        EXPECT_EQ(outcome.thrown, c.thrown) << c.name;
        if (!c.line.empty()) {
            EXPECT_TRUE(Contains(m_Capture.Err(), c.line + "\n")) << c.name << ": " << m_Capture.Err();
        }
        // A failed conversion leaves the subscription as it is; the client waits for the next update.
        EXPECT_TRUE(outcome.stillSubscribed) << c.name;
    }
}

TEST_F(MatrixTranscoderTest, DirectionsPublishAMatrixAndItsInverse)
{
    // A turn whose fixed-point values are not exact in binary.
    CameraDriver::AddTransform({0, "trfm_rotate", 0}, TransformType::Matrix,
        Data::MatrixCollection({{0.6, -0.8, 0.8, 0.6, 0, 0}, {1, 0, 0, 1, 0, 0}}));
    Build<TransformTranscoderMatrix>({Desc("trfm_rotate")}, m_Resolutions);
    ASSERT_TRUE(Register(m_Forward));
    ASSERT_TRUE(Register(m_Reverse));
    auto records = Take<TransformTypeMatrix>();
    ASSERT_EQ(records.size(), 2U);
    // Records come in the order of registration, so [0] is forward and [1] reverse. The forward
    // matrix must equal the computed inverse bit for bit; with 0.6 and 0.8 a different order of
    // rounding would show up here.
    const auto inverse = records[1]->data.GetInverse();
    EXPECT_EQ(std::memcmp(&records[0]->data, &inverse, sizeof inverse), 0);

    ASSERT_TRUE(Update());
    const auto updated = Take<TransformTypeMatrix>();
    ASSERT_EQ(updated.size(), 2U);
    EXPECT_EQ(updated[0]->edge, m_Forward) << "forward first";
    EXPECT_EQ(std::memcmp(&updated[0]->data, &records[0]->data, sizeof inverse), 0);
    EXPECT_EQ(std::memcmp(&updated[1]->data, &records[1]->data, sizeof inverse), 0);
    EXPECT_TRUE(Unregister(m_Forward));
    EXPECT_TRUE(Unregister(m_Reverse));

    // Every descriptor replaces the whole record: the last one is published.
    Build<TransformTranscoderMatrix>({Desc("trfm_rotate", 0), Desc("trfm_rotate", 1)}, m_Resolutions);
    ASSERT_TRUE(Register(m_Reverse));
    records = Take<TransformTypeMatrix>();
    ASSERT_EQ(records.size(), 1U);
    // Position 1 holds the identity. Turned about the centre it needs no offset, as 0.5 - 0.5 = 0,
    // so it comes out as the plain identity.
    EXPECT_EQ(records[0]->data.m, TransformTypeMatrix::Identity().m);
}

TEST_F(MatrixTranscoderTest, ConstructionNeedsBothResolutions)
{
    struct Case {
        const char* name;
        ResolutionData resolutions;
        std::string what;
    };
    const std::vector<Case> cases = {
        {"no source", {{{"yuv", 0}, {640, 480}}}, "ASSERT: Missing matrix resolution for node: 'sensor'"},
        {"neither, source first", {}, "ASSERT: Missing matrix resolution for node: 'sensor'"},
        {"no destination", {{{"sensor", 0}, {640, 480}}}, "ASSERT: Missing matrix resolution for node: 'yuv'"},
    };
    // The source is looked up first, so with both sizes absent the message names sensor and not
    // yuv.
    for (const auto& c : cases) {
        const auto failure = Construction<TransformTranscoderMatrix>({Desc("trfm_rotate")}, c.resolutions);
        EXPECT_EQ(failure.what, c.what) << c.name;
        EXPECT_EQ(failure.edges, 2U) << c.name << ": both directions are in the graph by then";
    }
}

TEST_F(MatrixTranscoderTest, PassThroughAsksAndPublishesNothing)
{
    auto& transcoder = Build<TransformTranscoderPassThrough>({{"", MERVAL_TYPE_NO_TRANSFORM, 0, 0, 0, 0.0F}});
    for (const auto& edge : {m_Forward, m_Reverse}) {
        EXPECT_TRUE(Register(edge));
        // A second Register or Unregister of the same edge succeeds as well, because there is no
        // state for it to conflict with.
        EXPECT_TRUE(Register(edge)) << "no subscription is kept";
        EXPECT_TRUE(Unregister(edge));
        EXPECT_TRUE(Unregister(edge));
    }
    EXPECT_TRUE(Register(m_Forward));
    EXPECT_TRUE(Update());
    EXPECT_FALSE(transcoder.IsSubscribed(true));
    EXPECT_FALSE(transcoder.IsSubscribed(false));
    EXPECT_EQ(PendingRecords(), 0U);
    // Even with an edge registered and an update run, the driver gets no registration request and
    // no transform data is mapped.
    EXPECT_EQ(CameraDriver::RequestCount(SimDriver::CameraRequest::Register), 0U);
    EXPECT_EQ(CameraDriver::LiveMappings(), 0U);
}

} // namespace
