// The table transformer's fast mapping against the triangulator's straightforward one, kept as
// the oracle: the same answer and the same bits for every point of many random tables.
#include "Common/TransformTypeTable.hpp"
#include "Library/TableMapper.hpp"
#include "Library/TransformerTableX1.hpp"
#include "Library/Triangulator.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <random>
#include <vector>

namespace {

using VXR::Coordinate::Cartesian2D;
using VXR::ImagePipeline::Point;
using VXR::ImagePipeline::TableInfo;
using VXR::ImagePipeline::TransformTypeTableSmallX1;
using VXR::ImagePipeline::Library::TableMapper;
using VXR::ImagePipeline::Library::Triangulator;

// The nodes are stored row by row, so the node in row r and column c is nodes[r * columnCount +
// c].
struct RandomTable {
    TableInfo info;
    std::vector<Point> nodes;
};

// Grids of odd cells and offsets, some nodes invalid, NaN or infinite, some tables inconsistent.
RandomTable MakeTable(std::mt19937_64& g, int round)
{
    // At least two columns and two rows, so that each grid has a cell.
    std::uniform_int_distribution<std::uint32_t> count(2, 30);
    std::uniform_int_distribution<std::uint32_t> cell(1, 70);
    std::uniform_int_distribution<std::uint32_t> offset(0, 400);
    std::uniform_int_distribution<std::uint32_t> size(1, 4000);
    std::uniform_real_distribution<float> jitter(-6.0F, 6.0F);
    // Four of the 41 values spoil a node, about one in ten, which leaves plenty of whole cells
    // beside the broken ones.
    std::uniform_int_distribution<int> kind(0, 40);
    std::uniform_int_distribution<int> powerOfTwo(0, 7);
    RandomTable t;
    t.info.cellWidth = static_cast<std::uint16_t>(cell(g));
    t.info.cellHeight = static_cast<std::uint16_t>(round % 3 == 0 ? t.info.cellWidth : cell(g));
    t.info.columnCount = count(g);
    t.info.rowCount = count(g);
    t.info.firstColumn = static_cast<std::uint16_t>(round % 4 == 0 ? 0 : offset(g));
    t.info.firstRow = static_cast<std::uint16_t>(round % 5 == 0 ? 0 : offset(g));
    if (round % 4 == 1) { // power-of-two cells, where the kernels multiply
        t.info.cellWidth = static_cast<std::uint16_t>(1U << powerOfTwo(g));
        t.info.cellHeight = static_cast<std::uint16_t>(1U << powerOfTwo(g));
    }
    // With cells 10 wide and 20 columns, the first column is 3276 - 10 = 3266 and the nodes run
    // from pixel 32660 to 32850, on both sides of 32768. This has to follow the choice of the cell
    // size above, because it divides by it.
    if (round % 6 == 5) { // the 2^15-pixel limit of the shortcut runs through the grid
        t.info.firstColumn = static_cast<std::uint16_t>(32768U / t.info.cellWidth - t.info.columnCount / 2U);
        t.info.firstRow = static_cast<std::uint16_t>(32768U / t.info.cellHeight - t.info.rowCount / 2U);
    }
    t.info.pointCount = t.info.columnCount * t.info.rowCount;
    // Pictures that the grid covers, exceeds or only partly covers.
    const std::uint32_t span = (t.info.firstColumn + t.info.columnCount) * t.info.cellWidth;
    // Outside every seventh round the last pixel lies one cell beyond the last node. With 3
    // columns of 10 pixels from column 0, span is 30 and the last node sits at 20, so some points
    // miss the grid here too.
    t.info.srcWidth = round % 7 == 0 ? size(g) : span + 1U;
    t.info.srcHeight = round % 7 == 0 ? size(g) : (t.info.firstRow + t.info.rowCount) * t.info.cellHeight + 1U;
    t.info.dstWidth = size(g) + 1U;
    // A height of 1 makes size minus one zero, so the scaling to normalised output needs its
    // special case.
    t.info.dstHeight = round % 11 == 0 ? 1U : size(g) + 1U;
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (std::uint32_t r = 0; r < t.info.rowCount; ++r) {
        for (std::uint32_t c = 0; c < t.info.columnCount; ++c) {
            // Each node points close to its own pixel, up to 6 pixels off in either direction.
            Point p{static_cast<float>((t.info.firstColumn + c) * t.info.cellWidth) + jitter(g),
                static_cast<float>((t.info.firstRow + r) * t.info.cellHeight) + jitter(g)};
            switch (kind(g)) {
            case 0: p.x = -1.0F; break;
            case 1: p.x = nan; break;
            case 2: p.y = nan; break;
            case 3: p.y = inf; break;
            default: break;
            }
            t.nodes.push_back(p);
        }
    }
    // The count then exceeds the nodes by one, and the mapper must answer for such a table exactly
    // as the oracle does.
    if (round % 13 == 0) {
        t.info.pointCount += 1; // no longer a full grid
    }
    return t;
}

// Random points, and points on nodes, cell edges and cell diagonals, in normalised form.
std::vector<Cartesian2D> MakePoints(std::mt19937_64& g, const TableInfo& info)
{
    // -1e-300 lies outside the picture by the least bit, while 2 is far outside.
    std::vector<Cartesian2D> points{{0, 0}, {1, 1}, {-0.0, 0.5}, {std::nan(""), 0.5}, {0.5, -1e-300}, {2, 0.5}};
    std::uniform_real_distribution<double> unit(-0.1, 1.1);
    // The upper bound is inclusive and the last node is columnCount - 1, so some of the points
    // start beyond the grid.
    std::uniform_int_distribution<std::uint32_t> column(0, info.columnCount);
    std::uniform_int_distribution<std::uint32_t> row(0, info.rowCount);
    std::uniform_real_distribution<double> along(0.0, 1.0);
    // Points are normalised by size minus one, so pixel 10 of a picture 31 wide is 10 / 30. Sizes
    // of 0 and 1 use 1, which avoids dividing by zero.
    const double sx = info.srcWidth > 1 ? info.srcWidth - 1U : 1.0;
    const double sy = info.srcHeight > 1 ? info.srcHeight - 1U : 1.0;
    for (int i = 0; i < 300; ++i) {
        points.push_back({unit(g), unit(g)});
        const double x0 = (info.firstColumn + column(g)) * static_cast<double>(info.cellWidth);
        const double y0 = (info.firstRow + row(g)) * static_cast<double>(info.cellHeight);
        // One value of t places the points on the edges and on the diagonal, which runs from the
        // lower left corner at t = 0 to the upper right at t = 1. Rounding can push such a point
        // to either side, and both mappings must then choose the same triangle.
        const double t = along(g);
        points.push_back({x0 / sx, y0 / sy});                                          // a node
        points.push_back({(x0 + t * info.cellWidth) / sx, y0 / sy});                   // a top edge
        points.push_back({x0 / sx, (y0 + t * info.cellHeight) / sy});                  // a left edge
        points.push_back({(x0 + t * info.cellWidth) / sx, (y0 + (1 - t) * info.cellHeight) / sy}); // the diagonal
    }
    return points;
}

bool SameBits(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Supplies the suffix of the test names. The switch has no default, so a compiler can warn when a
// new variant is left out.
std::string Name(TableMapper::Variant variant)
{
    switch (variant) {
    case TableMapper::Variant::Portable: return "portable";
    case TableMapper::Variant::Sse2: return "sse2";
    case TableMapper::Variant::Avx2: return "avx2";
    }
    return "?";
}

// Each instruction-set variant in turn, then the processor's own choice again.
class TableMapperEquivalenceTest : public testing::TestWithParam<TableMapper::Variant> {
protected:
    // The choice is static, and it is made before the test body builds its first mapper.
    void SetUp() override { TableMapper::ForceVariantForTesting(GetParam()); }
    // An empty choice gives the decision back to the processor check. TearDown also runs after a
    // failed ASSERT, so the forced variant does not leak into later tests.
    void TearDown() override { TableMapper::ForceVariantForTesting(std::nullopt); }
};

// A point alone, so a difference names its point, and then all points of the table in one list,
// where they pass through the chunks of the list path.
TEST_P(TableMapperEquivalenceTest, FastMappingGivesTheTriangulatorsBits)
{
    // Each variant starts from the same seed and so sees the same 400 tables and points.
    std::mt19937_64 generator(5);
    std::size_t mapped = 0;
    for (int round = 0; round < 400; ++round) {
        const RandomTable table = MakeTable(generator, round);
        const TableMapper mapper(table.info, table.nodes);
        const auto points = MakePoints(generator, table.info);
        std::vector<Cartesian2D> expectedList;
        for (const auto& point : points) {
            // Both results start from the same marker, so the comparison also holds for refused
            // points: the mapper may write to its output only what the oracle writes.
            Cartesian2D expected{-7, -7};
            Cartesian2D actual{-7, -7};
            const bool oracle = Triangulator::InterpolateCoordinates(table.info, table.nodes, point, expected);
            ASSERT_EQ(mapper.Map(point, actual), oracle) << "round " << round << " point " << point.x << ", " << point.y;
            ASSERT_TRUE(SameBits(actual.x, expected.x) && SameBits(actual.y, expected.y))
                << "round " << round << " point " << point.x << ", " << point.y << " got " << actual.x << ", "
                << actual.y << " expected " << expected.x << ", " << expected.y;
            std::vector<Cartesian2D> alone;
            // MapList leaves a refused point out instead of marking it, so the list holds one
            // result or none.
            mapper.MapList(std::span(&point, 1), alone);
            ASSERT_EQ(alone.size(), oracle ? 1U : 0U) << "round " << round << " point " << point.x << ", " << point.y;
            if (oracle) {
                ASSERT_TRUE(SameBits(alone[0].x, expected.x) && SameBits(alone[0].y, expected.y))
                    << "round " << round << " point " << point.x << ", " << point.y << " got " << alone[0].x << ", "
                    << alone[0].y << " expected " << expected.x << ", " << expected.y;
                // Collects the accepted points only, in input order, which is what the list of the
                // whole table must contain.
                expectedList.push_back(expected);
            }
            mapped += oracle ? 1 : 0;
        }
        std::vector<Cartesian2D> list{{-7, -7}}; // appended after what the list holds
        mapper.MapList(points, list);
        // Has to come first, because the loop below indexes list by the number of expected
        // results.
        ASSERT_EQ(list.size(), expectedList.size() + 1U) << "round " << round;
        for (std::size_t i = 0; i < expectedList.size(); ++i) {
            ASSERT_TRUE(SameBits(list[i + 1].x, expectedList[i].x) && SameBits(list[i + 1].y, expectedList[i].y))
                << "round " << round << " result " << i;
        }
    }
    // Each round has 6 + 300 * 5 = 1506 points, 602400 in all. The bound keeps the test from
    // passing on tables that refuse nearly everything.
    EXPECT_GT(mapped, 100000U) << "most points land in a cell";
}

// Only the variants available on the running processor are tested, since a forced one would
// otherwise run instructions it lacks.
INSTANTIATE_TEST_SUITE_P(Variants, TableMapperEquivalenceTest, testing::ValuesIn(TableMapper::AvailableVariants()),
    [](const testing::TestParamInfo<TableMapper::Variant>& param) { return Name(param.param); });

// The transformer's list path is the same mapping, the refused points left out.
TEST(TableTransformerListTest, ListPathKeepsTheMappedPointsInOrder)
{
    std::mt19937_64 generator(9);
    // Round 1 gives power-of-two cells, a full grid and a first column of at most 400, without the
    // inconsistent count or the shift to the 2^15-pixel limit.
    const RandomTable random = MakeTable(generator, 1);
    auto table = std::make_unique<TransformTypeTableSmallX1>();
    table->tables[0].info = random.info;
    // Fills only the front of the fixed array. The entries behind it do not matter, as pointCount
    // equals the number of nodes copied.
    std::copy(random.nodes.begin(), random.nodes.end(), table->tables[0].points.begin());
    const auto points = MakePoints(generator, random.info);
    VXR::ImagePipeline::Library::TransformerTableSmallX1 transformer;
    std::vector<Cartesian2D> batch;
    transformer.TransformBatch(*table, points, batch);
    std::vector<Cartesian2D> expected;
    for (const auto& point : points) {
        Cartesian2D result;
        // The oracle's refusals are skipped here, so equal sizes and equal bits at each index also
        // prove that the order was kept.
        if (Triangulator::InterpolateCoordinates(random.info, random.nodes, point, result)) {
            expected.push_back(result);
        }
    }
    ASSERT_EQ(batch.size(), expected.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        EXPECT_TRUE(SameBits(batch[i].x, expected[i].x) && SameBits(batch[i].y, expected[i].y)) << i;
    }
}

} // namespace
