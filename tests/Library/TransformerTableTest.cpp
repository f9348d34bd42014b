#include "Library/TransformerTableX1.hpp"
#include "Library/TransformerTableX2.hpp"
#include "Library/TransformerTableX4.hpp"
#include "Library/Triangulator.hpp"

#include "support/OutputCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace {

using VXR::Coordinate::Cartesian2D;
using VXR::ImagePipeline::Point;
using VXR::ImagePipeline::TransformTypeTableSmallX1;
using namespace VXR::ImagePipeline::Library;

// A grid of columns × rows nodes with 10-pixel cells; node (c, r) holds node(c, r).
std::unique_ptr<TransformTypeTableSmallX1> MakeTable(std::uint32_t columns, std::uint32_t rows,
    std::uint32_t dstSize, const std::function<Point(std::uint32_t, std::uint32_t)>& node)
{
    auto table = std::make_unique<TransformTypeTableSmallX1>();
    auto& t = table->tables[0];
    t.info.cellWidth = t.info.cellHeight = 10;
    t.info.columnCount = columns;
    t.info.rowCount = rows;
    t.info.pointCount = columns * rows;
    t.info.srcWidth = 10 * (columns - 1) + 1;
    t.info.srcHeight = 10 * (rows - 1) + 1;
    t.info.dstWidth = t.info.dstHeight = dstSize;
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint32_t c = 0; c < columns; ++c) {
            t.points[r * columns + c] = node(c, r);
        }
    }
    return table;
}

// The 3 × 3 identity table over a 21 × 21 picture.
std::unique_ptr<TransformTypeTableSmallX1> IdentityTable()
{
    return MakeTable(3, 3, 21, [](std::uint32_t c, std::uint32_t r) {
        return Point{10.0F * static_cast<float>(c), 10.0F * static_cast<float>(r)};
    });
}

std::optional<Cartesian2D> Map(const TransformTypeTableSmallX1& table, Cartesian2D p)
{
    TransformerTableSmallX1 transformer;
    Cartesian2D result{-7, -7};
    if (!transformer.TransformCoordinate(table, p, result, 0)) {
        EXPECT_EQ(result, (Cartesian2D{-7, -7})) << "a refused point must leave the result alone";
        return std::nullopt;
    }
    return result;
}

TEST(TransformerTableTest, IdentityTableMapsEveryInnerPointToItself)
{
    const auto table = IdentityTable();
    const auto edge = Map(*table, {0.25, 0.5});
    ASSERT_TRUE(edge);
    EXPECT_EQ(*edge, (Cartesian2D{0.25, 0.5}));

    // Includes (1/64, 1/48), whose differences to the cell corners are not floats.
    for (int i = 0; i < 64; ++i) {
        for (int j = 0; j < 48; ++j) {
            const Cartesian2D p{i / 64.0, j / 48.0};
            const auto r = Map(*table, p);
            ASSERT_TRUE(r) << p.x << ", " << p.y;
            EXPECT_NEAR(r->x, p.x, 1e-6);
            EXPECT_NEAR(r->y, p.y, 1e-6);
        }
    }
}

TEST(TransformerTableTest, PointsOutsideTheGridAreRefused)
{
    const auto table = IdentityTable();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Cartesian2D p : {
             Cartesian2D{0.5, 1.0},   // last row: no cell below it
             Cartesian2D{0.5, 2.0},   // beyond the rows
             Cartesian2D{1.5, 0.5},   // beyond the columns
             Cartesian2D{1.0, 0.5},   // last column: no cell to its right
             Cartesian2D{-0.1, 0.5},  // left of the grid, saturated into column 0
             Cartesian2D{0.5, -0.1},  // above the grid
             Cartesian2D{nan, 0.5},
             Cartesian2D{1e30, 0.5},  // saturates to the largest column
         }) {
        EXPECT_FALSE(Map(*table, p)) << p.x << ", " << p.y;
    }
}

TEST(TransformerTableTest, InvalidCornersLimitTheTriangles)
{
    // Cell (0, 0) without its top-left node: only the lower-right triangle is left.
    auto table = IdentityTable();
    table->tables[0].points[0] = {-1, -1};
    EXPECT_FALSE(Map(*table, {0.1, 0.1}));
    EXPECT_TRUE(Map(*table, {0.4, 0.4}));
    EXPECT_FALSE(Map(*table, {0.1, 0.1}));

    // A NaN node is invalid too; two invalid corners leave no triangle at all.
    table->tables[0].points[4].x = std::numeric_limits<float>::quiet_NaN();
    for (const Cartesian2D p : {Cartesian2D{0.1, 0.1}, Cartesian2D{0.4, 0.4}, Cartesian2D{0.45, 0.05}}) {
        EXPECT_FALSE(Map(*table, p)) << p.x << ", " << p.y;
    }
    // x = 0 is a valid node.
    auto zero = IdentityTable();
    zero->tables[0].points[4] = {0.0F, 33.0F};
    EXPECT_TRUE(Map(*zero, {0.4, 0.4}));
}

TEST(TransformerTableTest, NonIdentityTableInterpolatesPerTriangle)
{
    // Cell (0, 0)'s bottom-right node moves right by 4 pixels; destination picture 21 × 21.
    auto table = IdentityTable();
    table->tables[0].points[4] = {14, 10};
    // (2, 3) px lies in the upper-left triangle, which does not use that node.
    const auto upper = Map(*table, {0.1, 0.15});
    ASSERT_TRUE(upper);
    EXPECT_NEAR(upper->x, 0.1, 1e-6);
    EXPECT_NEAR(upper->y, 0.15, 1e-6);
    // (8, 8) px: weights 0.6 (bottom-right), 0.2 (top-right), 0.2 (bottom-left) give (10.4, 8).
    const auto lower = Map(*table, {0.4, 0.4});
    ASSERT_TRUE(lower);
    EXPECT_NEAR(lower->x, 10.4 / 20, 1e-6);
    EXPECT_NEAR(lower->y, 8.0 / 20, 1e-6);
}

TEST(TransformerTableTest, AffineTableWithGridOffset)
{
    // Grid starting one cell right and two cells down; destination (2x + 5, y + x / 2).
    auto table = MakeTable(3, 3, 101, [](std::uint32_t c, std::uint32_t r) {
        const float x = 10.0F * static_cast<float>(c + 1);
        const float y = 10.0F * static_cast<float>(r + 2);
        return Point{2 * x + 5, y + x / 2};
    });
    auto& info = table->tables[0].info;
    info.firstColumn = 1;
    info.firstRow = 2;
    info.srcWidth = info.srcHeight = 51;
    // (15, 25) px in cell (0, 0) of the grid maps to (35, 32.5).
    const auto r = Map(*table, {15.0 / 50, 25.0 / 50});
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->x, 35.0 / 100, 1e-6);
    EXPECT_NEAR(r->y, 32.5 / 100, 1e-6);
    // Left of the grid's first column.
    EXPECT_FALSE(Map(*table, {5.0 / 50, 25.0 / 50}));
}

TEST(TransformerTableTest, InconsistentTablesMapNothing)
{
    struct Case {
        const char* name;
        std::function<void(VXR::ImagePipeline::TableInfo&)> change;
    };
    const Case cases[] = {
        {"point count beyond capacity", [](auto& info) { info.pointCount = 40000; }},
        {"point count above the grid", [](auto& info) { info.pointCount = 12; }},
        {"point count below the grid", [](auto& info) { info.pointCount = 8; }},
        {"rows beyond the point count", [](auto& info) { info.rowCount = 4; }},
        {"no cell size", [](auto& info) { info.cellWidth = 0; }},
    };
    for (const auto& c : cases) {
        auto table = IdentityTable();
        c.change(table->tables[0].info);
        EXPECT_FALSE(Map(*table, {0.25, 0.25})) << c.name;
    }
    // A full grid that fills the whole record is fine.
    const auto full = MakeTable(258, 128, 100, [](std::uint32_t c, std::uint32_t r) {
        return Point{static_cast<float>(c), static_cast<float>(r)};
    });
    EXPECT_TRUE(Map(*full, {0.999, 0.5}));
}

TEST(TransformerTableTest, FindEnclosingTriangleCornerOrder)
{
    const auto table = IdentityTable();
    const auto& t = table->tables[0];
    const std::span<const Point> nodes(t.points.data(), t.info.pointCount);
    const auto upper = Triangulator::FindEnclosingTriangle({12, 13}, t.info, nodes, 4, 1, 1);
    ASSERT_TRUE(upper.found);
    EXPECT_EQ(upper.indices, (std::array<std::uint32_t, 3>{4, 5, 7}));
    const auto lower = Triangulator::FindEnclosingTriangle({18, 17}, t.info, nodes, 4, 1, 1);
    ASSERT_TRUE(lower.found);
    EXPECT_EQ(lower.indices, (std::array<std::uint32_t, 3>{8, 5, 7}));
    EXPECT_FALSE(Triangulator::FindEnclosingTriangle({25, 17}, t.info, nodes, 4, 1, 1).found);
}

template <typename TTransformer>
struct MultiTableCase {
    static void Check(const char* name)
    {
        VXR::Testing::OutputCapture capture;
        VXR::Log::s_PrintLevel = VXR::EnumLogLevel::Verbose;
        auto data = std::make_unique<typename TTransformer::TransformType>();
        TTransformer transformer;
        Cartesian2D result{-7, -7};
        for (std::uint8_t index = 0; index < TTransformer::kResultsPerPoint; ++index) {
            EXPECT_FALSE(transformer.TransformCoordinate(*data, {0.5, 0.5}, result, index));
        }
        EXPECT_EQ(result, (Cartesian2D{-7, -7}));
        std::string expected;
        for (std::uint8_t index = 0; index < TTransformer::kResultsPerPoint; ++index) {
            expected += std::string("<7>[VERBOSE] [ImagePipeline] ") + name + "::TransformCoordinates\n";
        }
        EXPECT_EQ(capture.Out(), expected);
    }
};

TEST(TransformerTableTest, MultiTableTransformersMapNothing)
{
    MultiTableCase<TransformerTableSmallX2>::Check("TransformerTableSmallX2");
    MultiTableCase<TransformerTableLargeX2>::Check("TransformerTableLargeX2");
    MultiTableCase<TransformerTableSmallX4>::Check("TransformerTableSmallX4");
    MultiTableCase<TransformerTableLargeX4>::Check("TransformerTableLargeX4");
    static_assert(TransformerTableSmallX4::kResultsPerPoint == 4 && TransformerTableLargeX2::kResultsPerPoint == 2);
}

} // namespace
