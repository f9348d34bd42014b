#include "Library/TransformerCrop.hpp"
#include "Library/TransformerMatrix.hpp"
#include "Library/TransformerTableX1.hpp"
#include "Library/TransformerTableX2.hpp"
#include "Library/TransformerTableX4.hpp"
#include "LibraryBase/TransformSystem/TransformerExecuter.hpp"

#include "support/OutputCapture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace VXR::ImagePipeline;
using namespace VXR::ImagePipeline::Library;
using VXR::Coordinate::Cartesian2D;
using VXR::TransformSystem::TransformerExecutor;
using VXR::TransformSystem::TransformerExecutorBase;
using Lists = std::vector<std::vector<Cartesian2D>>;

template <typename Tr>
std::shared_ptr<TransformerExecutor<Tr>> MakeExecutor(
    const std::shared_ptr<Tr>& transformer, std::shared_ptr<const typename Tr::TransformType> data)
{
    auto executor = std::make_shared<TransformerExecutor<Tr>>(transformer);
    executor->SetTransformData(std::move(data));
    return executor;
}

std::shared_ptr<const TransformTypeMatrix> Translation(double tx, double ty)
{
    return std::make_shared<const TransformTypeMatrix>(TransformTypeMatrix::Identity().Translate(tx, ty));
}

// The 3 x 3 identity table over a 21 x 21 picture: points in [0, 1) map to themselves.
std::shared_ptr<const TransformTypeTableSmallX1> IdentityTable()
{
    auto table = std::make_shared<TransformTypeTableSmallX1>();
    auto& t = table->tables[0];
    t.info = {10, 10, 3, 3, 0, 0, 9, 21, 21, 21, 21};
    for (std::uint32_t i = 0; i < 9; ++i) {
        t.points[i] = {10.0F * static_cast<float>(i % 3), 10.0F * static_cast<float>(i / 3)};
    }
    return table;
}

// An executor of other coordinate types, to break a chain.
struct OtherCoordinates : TransformerExecutorBase {
    std::uint8_t GetSrcCoordinateTypeID() override { return 1; }
    std::uint8_t GetDstCoordinateTypeID() override { return 1; }
    bool TransformCoordinates(const Executers&, std::uint32_t, const void*, void*) override { return true; }
};

class TransformerExecutorTest : public ::testing::Test {
protected:
    bool Run(const TransformerExecutorBase::Executers& chain, const Lists& in, Lists& out)
    {
        return chain.front()->TransformCoordinates(chain, 0, &in, &out);
    }

    VXR::Testing::OutputCapture capture;
    std::shared_ptr<TransformerMatrix> matrix = std::make_shared<TransformerMatrix>();
    std::shared_ptr<TransformerCrop> crop = std::make_shared<TransformerCrop>();
    std::shared_ptr<TransformerTableSmallX1> table = std::make_shared<TransformerTableSmallX1>();
};

TEST_F(TransformerExecutorTest, SingleStepWritesStraightIntoTheOutput)
{
    const TransformerExecutorBase::Executers chain = {MakeExecutor(matrix, Translation(0.25, 0))};
    Lists out = {{{9, 9}}, {}, {}};
    ASSERT_TRUE(Run(chain, {{{0.5, 0.5}, {0, 0}}}, out));
    EXPECT_EQ(out, (Lists{{{0.75, 0.5}, {0.25, 0}}}));

    EXPECT_TRUE(Run(chain, {}, out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(Run(chain, {{}, {}}, out));
    EXPECT_EQ(out, (Lists{{}, {}}));
}

TEST_F(TransformerExecutorTest, ChainRunsEveryStepInOrder)
{
    const auto cropData = std::make_shared<const TransformTypeCrop>(TransformTypeCrop{100, 50, 200, 100, 400, 200});
    const TransformerExecutorBase::Executers chain = {
        MakeExecutor(matrix, Translation(0.5, 0.5)), MakeExecutor(crop, cropData), MakeExecutor(table, IdentityTable())};
    Lists out;
    // (0, 0) -> (0.5, 0.5) -> (0.5, 0.5) -> itself through the identity table.
    ASSERT_TRUE(Run(chain, {{{0, 0}}, {{-0.5, -0.5}}}, out));
    ASSERT_EQ(out.size(), 2U);
    ASSERT_EQ(out[0].size(), 1U);
    EXPECT_NEAR(out[0][0].x, 0.5, 1e-6);
    EXPECT_NEAR(out[0][0].y, 0.5, 1e-6);
    EXPECT_NEAR(out[1][0].x, 0.25, 1e-6);
    EXPECT_EQ(capture.Err(), "");
}

// The executors keep their lists between calls: nothing of an earlier call shows in a later one.
TEST_F(TransformerExecutorTest, RepeatedCallsGiveEachCallsOwnResult)
{
    const TransformerExecutorBase::Executers chain = {
        MakeExecutor(matrix, Translation(0.25, 0)), MakeExecutor(table, IdentityTable())};
    Lists out;
    const struct {
        Lists in;
        Lists expected;
    } calls[] = {
        {{{{0.5, 0.5}, {0, 0}, {0.1, 0.2}}, {{0.2, 0.2}}}, {{{0.75, 0.5}, {0.25, 0}, {0.35, 0.2}}, {{0.45, 0.2}}}},
        {{{{0.6, 0.5}}}, {{{0.85, 0.5}}}},
        {{{{0.9, 0.5}}, {}, {{0.1, 0.1}}}, {{}, {}, {{0.35, 0.1}}}},
        {{}, {}},
        {{{{0.5, 0.5}, {0, 0}, {0.1, 0.2}}, {{0.2, 0.2}}}, {{{0.75, 0.5}, {0.25, 0}, {0.35, 0.2}}, {{0.45, 0.2}}}},
    };
    for (const auto& call : calls) {
        ASSERT_TRUE(Run(chain, call.in, out));
        ASSERT_EQ(out.size(), call.expected.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            ASSERT_EQ(out[i].size(), call.expected[i].size()) << i;
            for (std::size_t j = 0; j < out[i].size(); ++j) {
                EXPECT_NEAR(out[i][j].x, call.expected[i][j].x, 1e-6);
                EXPECT_NEAR(out[i][j].y, call.expected[i][j].y, 1e-6);
            }
        }
    }
}

// Short lists go point by point, long ones through the transformers' list paths: every length
// gives the bits of the three steps done by hand, point by point.
TEST_F(TransformerExecutorTest, ListsOfEveryLengthGiveThePerPointBits)
{
    const auto shift = Translation(0.05, -0.02);
    const auto cropData = std::make_shared<const TransformTypeCrop>(TransformTypeCrop{3, 2, 15, 17, 21, 21});
    const auto tableData = IdentityTable();
    const TransformerExecutorBase::Executers chain = {
        MakeExecutor(matrix, shift), MakeExecutor(crop, cropData), MakeExecutor(table, tableData)};
    for (std::size_t length = 0; length <= 12; ++length) {
        Lists in(1);
        std::vector<Cartesian2D> expected;
        for (std::size_t i = 0; i < length; ++i) {
            const Cartesian2D point{0.09 * static_cast<double>(i), 1.0 - 0.083 * static_cast<double>(i)};
            in[0].push_back(point);
            Cartesian2D a;
            Cartesian2D b;
            Cartesian2D c;
            matrix->TransformCoordinate(*shift, point, a, 0);
            crop->TransformCoordinate(*cropData, a, b, 0);
            if (table->TransformCoordinate(*tableData, b, c, 0)) {
                expected.push_back(c);
            }
        }
        // The second call finds the chain checked: a single point then goes without lists.
        for (int call = 0; call < 2; ++call) {
            Lists out;
            ASSERT_TRUE(Run(chain, in, out));
            ASSERT_EQ(out.size(), 1U);
            EXPECT_EQ(out[0], expected) << length << " points, call " << call;
        }
    }
}

TEST_F(TransformerExecutorTest, UnmappablePointsAreDropped)
{
    const TransformerExecutorBase::Executers chain = {MakeExecutor(table, IdentityTable())};
    Lists out;
    ASSERT_TRUE(Run(chain, {{{0.1, 0.1}, {5, 5}, {0.3, 0.2}}, {{7, 7}}}, out));
    ASSERT_EQ(out.size(), 2U);
    ASSERT_EQ(out[0].size(), 2U);
    EXPECT_NEAR(out[0][0].x, 0.1, 1e-6);
    EXPECT_NEAR(out[0][1].x, 0.3, 1e-6);
    EXPECT_TRUE(out[1].empty());
}

// A single point that a step leaves out still goes through the rest of the chain, as an
// empty list would.
TEST_F(TransformerExecutorTest, SinglePointLeftOutMidChainStillRunsTheRest)
{
    auto last = std::make_shared<TransformerMatrix>();
    const TransformerExecutorBase::Executers chain = {MakeExecutor(matrix, Translation(0.25, 0)),
        MakeExecutor(table, IdentityTable()), MakeExecutor(last, Translation(0, 0.25))};
    Lists out;
    for (int call = 0; call < 2; ++call) {
        ASSERT_TRUE(Run(chain, {{{0.25, 0.25}}}, out));
        EXPECT_EQ(out.size(), 1U);
        ASSERT_EQ(out[0].size(), 1U);
        EXPECT_NEAR(out[0][0].y, 0.5, 1e-6);
        ASSERT_TRUE(Run(chain, {{{0.9, 0.5}}}, out));
        EXPECT_EQ(out, (Lists{{}}));
    }
    last.reset();
    out = {{{1, 2}}};
    EXPECT_FALSE(Run(chain, {{{0.9, 0.5}}}, out));
    EXPECT_EQ(out, (Lists{{{1, 2}}}));
    EXPECT_EQ(capture.Err(),
        "<3>[ERROR  ] [TransformSystem] Transformer no longer exists!\n"
        "<3>[ERROR  ] [TransformSystem] Failed to transform coordinates!\n");
}

// Nothing in the step interface keeps a chain from running one executor twice in a row.
TEST_F(TransformerExecutorTest, StepTwiceInARowMapsTwice)
{
    const auto shift = MakeExecutor(matrix, Translation(0.25, 0));
    const TransformerExecutorBase::Executers chain = {shift, shift};
    const Lists in[] = {{{{0, 0.5}}}, {{{0, 0.5}, {0.125, 0}}, {{0.25, 0.25}}}, {{{0, 0.5}}}};
    const Lists expected[] = {{{{0.5, 0.5}}}, {{{0.5, 0.5}, {0.625, 0}}, {{0.75, 0.25}}}, {{{0.5, 0.5}}}};
    for (std::size_t i = 0; i < 3; ++i) {
        Lists out;
        ASSERT_TRUE(Run(chain, in[i], out));
        EXPECT_EQ(out, expected[i]) << i;
    }
}

// A step of another kind, and one with several results per point, take their single point
// as a list.
TEST_F(TransformerExecutorTest, StepsThatTakeListsOnlyGetTheSinglePointAsAList)
{
    struct ListsOnly : TransformerExecutorBase {
        std::uint8_t GetSrcCoordinateTypeID() override { return 0; }
        std::uint8_t GetDstCoordinateTypeID() override { return 0; }
        bool TransformCoordinates(const Executers&, std::uint32_t, const void* in, void* out) override
        {
            *static_cast<Lists*>(out) = *static_cast<const Lists*>(in);
            return true;
        }
    };
    // The multi-table transformers map nothing, and say so once per table.
    auto x2 = std::make_shared<TransformerTableSmallX2>();
    const TransformerExecutorBase::Executers chains[] = {
        {MakeExecutor(matrix, Translation(0.25, 0)), std::make_shared<ListsOnly>()},
        {MakeExecutor(matrix, Translation(0.25, 0)), MakeExecutor(x2, std::make_shared<const TransformTypeTableSmallX2>())},
    };
    const std::size_t results[] = {1, 0};
    VXR::Log::s_PrintLevel = VXR::EnumLogLevel::Verbose;
    for (std::size_t i = 0; i < 2; ++i) {
        for (int call = 0; call < 2; ++call) {
            Lists out;
            ASSERT_TRUE(Run(chains[i], {{{0.25, 0.25}}}, out)) << i;
            ASSERT_EQ(out.size(), 1U) << i;
            ASSERT_EQ(out[0].size(), results[i]) << i;
            for (const auto& point : out[0]) {
                EXPECT_NEAR(point.x, 0.5, 1e-6) << i;
                EXPECT_NEAR(point.y, 0.25, 1e-6) << i;
            }
        }
    }
    EXPECT_EQ(capture.Err(), "");
    std::string expected;
    for (int i = 0; i < 4; ++i) {
        expected += "<7>[VERBOSE] [ImagePipeline] TransformerTableSmallX2::TransformCoordinates\n";
    }
    EXPECT_EQ(capture.Out(), expected);
}

TEST_F(TransformerExecutorTest, MultiTableExecutorsOfferEveryTableIndex)
{
    VXR::Log::s_PrintLevel = VXR::EnumLogLevel::Verbose;
    auto x4 = std::make_shared<TransformerTableSmallX4>();
    const TransformerExecutorBase::Executers chain = {
        MakeExecutor(x4, std::make_shared<const TransformTypeTableSmallX4>())};
    Lists out;
    ASSERT_TRUE(Run(chain, {{{0.5, 0.5}, {0.25, 0.25}}}, out));
    EXPECT_EQ(out, (Lists{{}}));
    std::string expected;
    for (int i = 0; i < 8; ++i) {
        expected += "<7>[VERBOSE] [ImagePipeline] TransformerTableSmallX4::TransformCoordinates\n";
    }
    EXPECT_EQ(capture.Out(), expected);
}

TEST_F(TransformerExecutorTest, FailedStepLeavesTheOutputAlone)
{
    const Lists before = {{{1, 2}}};
    // A transformer gone before the first call, and one gone after calls that went through.
    for (const int warmCalls : {0, 2}) {
        for (const bool goneFirst : {true, false}) {
            auto gone = std::make_shared<TransformerCrop>();
            const auto goneStep = MakeExecutor(gone, std::make_shared<const TransformTypeCrop>());
            const auto other = MakeExecutor(matrix, Translation(0, 0));
            const auto chain = goneFirst ? TransformerExecutorBase::Executers{goneStep, other}
                                         : TransformerExecutorBase::Executers{other, goneStep};
            Lists out;
            for (int call = 0; call < warmCalls; ++call) {
                ASSERT_TRUE(Run(chain, {{{0.5, 0.5}}}, out));
            }
            gone.reset();
            capture.Clear();
            out = before;
            EXPECT_FALSE(Run(chain, {{{0.5, 0.5}}}, out));
            EXPECT_EQ(out, before);
            EXPECT_EQ(capture.Err(),
                "<3>[ERROR  ] [TransformSystem] Transformer no longer exists!\n"
                "<3>[ERROR  ] [TransformSystem] Failed to transform coordinates!\n")
                << warmCalls << " calls before, gone first: " << goneFirst;
        }
    }
}

TEST_F(TransformerExecutorTest, MismatchingNeighboursAndPositionsPastTheEnd)
{
    const auto first = MakeExecutor(matrix, Translation(0, 0));
    Lists out = {{{1, 2}}};
    const Lists in = {{{0.5, 0.5}}};
    // Also once a matching next step has gone through: a chain that changes is checked again.
    const TransformerExecutorBase::Executers matching = {first, MakeExecutor(table, IdentityTable())};
    for (const bool warm : {false, true}) {
        if (warm) {
            Lists warmOut;
            ASSERT_TRUE(first->TransformCoordinates(matching, 0, &in, &warmOut));
            ASSERT_TRUE(first->TransformCoordinates(matching, 0, &in, &warmOut));
        }
        capture.Clear();
        EXPECT_FALSE(first->TransformCoordinates({first, std::make_shared<OtherCoordinates>()}, 0, &in, &out));
        EXPECT_EQ(out, (Lists{{{1, 2}}}));
        EXPECT_EQ(capture.Err(), "<3>[ERROR  ] [TransformSystem] The transformer chain has mismatching coordinate systems!\n");
    }

    EXPECT_THROW(first->TransformCoordinates({first}, 1, &in, &out), std::out_of_range);
}

TEST_F(TransformerExecutorTest, ExecutorKeepsItsDataAndCoordinateTypes)
{
    auto data = std::make_shared<TransformTypeMatrix>(TransformTypeMatrix::Identity().Translate(0.25, 0));
    const auto executor = MakeExecutor(matrix, data);
    data.reset();
    Lists out;
    ASSERT_TRUE(Run({executor}, {{{0, 0}}}, out));
    EXPECT_EQ(out[0][0].x, 0.25);
    EXPECT_EQ(executor->GetSrcCoordinateTypeID(), 0);
    EXPECT_EQ(executor->GetDstCoordinateTypeID(), 0);
}

} // namespace
