/*
 * Checks the inversion of a forward table, whose nodes hold the points they land on, into a grid
 * over the destination that holds source positions. Small hand-made grids pin down limits,
 * overlaps, nodes without an image and refused input. Invert fills its output with a marker value
 * first, so entries that were never written can be told apart. Oracle finds the same answer by
 * trying triangles one after another, and the last test compares the two on forty generated
 * tables.
 */
#include "Service/Triangulator/InverseTableLimits.hpp"
#include "Service/Triangulator/Triangulator.hpp"

#include "Common/TriangulationMath.hpp"

#include "support/OutputCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

using VXR::ImagePipeline::Point;
using VXR::ImagePipeline::TableInfo;
using VXR::ImagePipeline::TriangulationMath;
using VXR::ImagePipeline::Service::InverseTableLimits;
using VXR::ImagePipeline::Service::Triangulator;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Expected in inverse entries that no triangle covers.
constexpr Point kNoImage{-1.0F, -1.0F};
// Marker for output that was never written; it differs from kNoImage so that "no image" and "not
// touched" cannot be confused.
constexpr Point kUntouched{-7.0F, -7.0F};

// Points are stored row by row: node (c, r) is at c + r * columnCount, and several tests index
// them that way.
struct Table {
    TableInfo info;
    std::vector<Point> points;
};

// A full forward grid whose node (c, r) lands where place puts it.
Table MakeTable(std::uint32_t columns, std::uint32_t rows, std::uint16_t cell,
    const std::function<Point(std::uint32_t, std::uint32_t)>& place)
{
    // Picture sizes and the first column and row are left for the caller to set, and both cell
    // sides get the same value.
    Table table;
    table.info.cellWidth = cell;
    table.info.cellHeight = cell;
    table.info.columnCount = columns;
    table.info.rowCount = rows;
    table.info.pointCount = columns * rows;
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint32_t c = 0; c < columns; ++c) {
            table.points.push_back(place(c, r));
        }
    }
    return table;
}

Table Identity(std::uint32_t columns, std::uint32_t rows, std::uint16_t cell, std::uint32_t width, std::uint32_t height)
{
    Table table = MakeTable(columns, rows, cell, [cell](std::uint32_t c, std::uint32_t r) {
        // With 5 columns and a cell of 16 the last node lies at x = 64, which is exactly the
        // border of a 64-pixel picture.
        return Point{static_cast<float>(c * cell), static_cast<float>(r * cell)};
    });
    table.info.srcWidth = table.info.dstWidth = width;
    table.info.srcHeight = table.info.dstHeight = height;
    return table;
}

struct Result {
    bool built = false;
    TableInfo info;
    std::vector<Point> points;
};

// The length of the output buffer is the entry limit the triangulator works against. The limit
// tests depend on this.
Result Invert(const Table& forward, std::size_t limit)
{
    Result result;
    result.points.assign(limit, kUntouched);
    // An arbitrary non-zero count, so a refusal that forgot to clear the description would be
    // noticed by IsEmpty.
    result.info.pointCount = 12345;
    result.built = Triangulator().CreateInverseTable(forward.info, forward.points, result.info, result.points);
    return result;
}

// Stricter than comparing floats: it tells 0.0 from -0.0 and also accepts equal NaN patterns,
// which == would reject.
bool SameBits(const Point& a, const Point& b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// A refused table is expected to come back with every one of these fields zero.
bool IsEmpty(const TableInfo& info)
{
    return info.cellWidth == 0 && info.cellHeight == 0 && info.columnCount == 0 && info.rowCount == 0 &&
           info.firstColumn == 0 && info.firstRow == 0 && info.pointCount == 0 && info.srcWidth == 0 &&
           info.srcHeight == 0 && info.dstWidth == 0 && info.dstHeight == 0;
}

// Turns an entry's index into its pixel position. With first column 2, first row 3, 6 columns and
// 16-pixel cells, index 7 is column 3, row 4, so (48, 64). The column count must not be zero.
Point GridPosition(const TableInfo& info, std::uint32_t index)
{
    const std::uint64_t column = info.firstColumn + index % info.columnCount;
    const std::uint64_t row = info.firstRow + index / info.columnCount;
    return {static_cast<float>(column * info.cellWidth), static_cast<float>(row * info.cellHeight)};
}

// Every triangle in the order it is made, the first whose box holds the point and whose area
// test passes wins. A corner with a negative or non-finite x makes no triangle.
std::vector<Point> Oracle(const Table& forward, const TableInfo& inverse)
{
    struct Corners {
        std::uint32_t a, b, c;
    };
    const auto& P = forward.points;
    const std::uint32_t columns = forward.info.columnCount;
    // Looks at x alone. A negative y still makes triangles, and -0.0F passes because it compares
    // equal to zero. NaN fails the first comparison, and infinity needs the second.
    const auto usable = [&](std::uint32_t i) { return P[i].x >= 0.0F && std::isfinite(P[i].x); };
    std::vector<Corners> triangles;
    // Written as r + 1 < rowCount because the counts are unsigned: rowCount - 1 would wrap for
    // zero rows.
    for (std::uint32_t r = 0; r + 1 < forward.info.rowCount; ++r) {
        for (std::uint32_t c = 0; c + 1 < columns; ++c) {
            const std::uint32_t b = c + r * columns;
            // The cell is split along the line from its top-right to its bottom-left node,
            // upper-left half first. With 3 columns, the cell at c = 1, r = 0 gives {1, 2, 4} and
            // then {4, 2, 5}. This order decides which triangle wins on overlaps.
            for (const Corners t : {Corners{b, b + 1, b + columns}, Corners{b + columns, b + 1, b + columns + 1}}) {
                if (usable(t.a) && usable(t.b) && usable(t.c)) {
                    triangles.push_back(t);
                }
            }
        }
    }
    std::vector<Point> out(inverse.pointCount, kNoImage);
    for (std::uint32_t j = 0; j < inverse.pointCount; ++j) {
        const Point q = GridPosition(inverse, j);
        for (const Corners& t : triangles) {
            const Point &A = P[t.a], &B = P[t.b], &C = P[t.c];
            // Inclusive on both sides, so points lying on an edge or a corner of a triangle count
            // as held.
            const bool inBox = std::min({A.x, B.x, C.x}) <= q.x && q.x <= std::max({A.x, B.x, C.x}) &&
                               std::min({A.y, B.y, C.y}) <= q.y && q.y <= std::max({A.y, B.y, C.y});
            if (inBox && TriangulationMath::GetAreaOutsideBaseTriangleABC(q, A, B, C) <= DBL_EPSILON) {
                // The interpolation replaces its first argument, so it gets a copy. The weights of
                // q among the landing points are applied to the three nodes' forward grid
                // positions, which gives the source position for q.
                Point p = q;
                TriangulationMath::BarycentricInterpolation(p, A, B, C, GridPosition(forward.info, t.a),
                    GridPosition(forward.info, t.b), GridPosition(forward.info, t.c));
                out[j] = p;
                break;
            }
        }
    }
    return out;
}

TEST(TriangulatorTest, IdentityMapsEveryGridPointIncludingTheBorderLines)
{
    const Table forward = Identity(5, 5, 16, 64, 64);
    // Room for 30 entries while 25 are needed (64 / 16 + 1 = 5 per side); the loop at the end
    // checks that the spare 5 are left alone.
    const Result inverse = Invert(forward, 30);

    ASSERT_TRUE(inverse.built);
    EXPECT_EQ(inverse.info.firstColumn, 0);
    EXPECT_EQ(inverse.info.firstRow, 0);
    EXPECT_EQ(inverse.info.columnCount, 5U);
    EXPECT_EQ(inverse.info.rowCount, 5U);
    EXPECT_EQ(inverse.info.pointCount, 25U);
    EXPECT_EQ(inverse.info.cellWidth, 16);
    EXPECT_EQ(inverse.info.cellHeight, 16);
    // The right and bottom lines lie exactly on the 64-pixel destination border.
    for (std::uint32_t j = 0; j < 25; ++j) {
        EXPECT_FLOAT_EQ(inverse.points[j].x, static_cast<float>(16 * (j % 5))) << j;
        EXPECT_FLOAT_EQ(inverse.points[j].y, static_cast<float>(16 * (j / 5))) << j;
    }
    for (std::size_t j = 25; j < inverse.points.size(); ++j) {
        EXPECT_TRUE(SameBits(inverse.points[j], kUntouched)) << j;
    }
}

TEST(TriangulatorTest, LimitsFollowTheBorderOnly)
{
    struct Case {
        const char* name;
        float left, right, top, bottom;
        std::uint32_t width, height;
        float minX, maxX, minY, maxY;
        std::uint16_t firstColumn, columnCount, firstRow, rowCount;
    };
    // First and last lines are the limits divided by the cell size, rounded down. For "inside",
    // 100 / 16 gives column 6 and 300 / 16 gives 18, so 13 columns; 40 / 16 and 200 / 16 give rows
    // 2 to 12, so 11. For "beyond", 700 is cut to 640, whose line is 40, so 40 - 6 + 1 = 35
    // columns.
    const Case cases[] = {
        {"inside", 100, 300, 40, 200, 640, 480, 100, 300, 40, 200, 6, 13, 2, 11},
        {"negative clamped", -20, 300, -0.5F, 200, 640, 480, 0, 300, 0, 200, 0, 19, 0, 13},
        {"beyond clamped", 100, 700, 40, 500, 640, 480, 100, 640, 40, 480, 6, 35, 2, 29},
    };
    for (const Case& t : cases) {
        // A 3 x 3 grid: its middle node is no border node and may lie anywhere.
        Table forward = MakeTable(3, 3, 16, [&](std::uint32_t c, std::uint32_t r) {
            if (c == 1 && r == 1) {
                // Far outside the picture, so if this node were counted, the "inside" case would
                // end with maxX at 640 and minY at 0.
                return Point{5000, -5000};
            }
            return Point{c == 0 ? t.left : t.right, r == 0 ? t.top : t.bottom};
        });
        forward.info.dstWidth = t.width;
        forward.info.dstHeight = t.height;
        const InverseTableLimits limits(forward.info, forward.points);
        EXPECT_EQ(limits.minX, t.minX) << t.name;
        EXPECT_EQ(limits.maxX, t.maxX) << t.name;
        EXPECT_EQ(limits.minY, t.minY) << t.name;
        EXPECT_EQ(limits.maxY, t.maxY) << t.name;
        EXPECT_EQ(limits.firstColumn, t.firstColumn) << t.name;
        EXPECT_EQ(limits.columnCount, t.columnCount) << t.name;
        EXPECT_EQ(limits.firstRow, t.firstRow) << t.name;
        EXPECT_EQ(limits.rowCount, t.rowCount) << t.name;
    }
}

TEST(TriangulatorTest, DescriptionSwapsSizesAndKeepsCells)
{
    // The four sizes set below all differ, so a missing swap or a width mixed up with a height
    // would show.
    Table forward = Identity(5, 4, 16, 0, 0);
    forward.info.srcWidth = 200;
    forward.info.srcHeight = 150;
    forward.info.dstWidth = 300;
    forward.info.dstHeight = 250;
    const Result inverse = Invert(forward, 100);
    ASSERT_TRUE(inverse.built);
    EXPECT_EQ(inverse.info.srcWidth, 300U);
    EXPECT_EQ(inverse.info.srcHeight, 250U);
    EXPECT_EQ(inverse.info.dstWidth, 200U);
    EXPECT_EQ(inverse.info.dstHeight, 150U);
    EXPECT_EQ(inverse.info.pointCount, inverse.info.columnCount * inverse.info.rowCount);
}

TEST(TriangulatorTest, SingleRowOrColumnMakesNoTriangles)
{
    for (const auto& [columns, rows] : {std::pair{5U, 1U}, std::pair{1U, 5U}}) {
        const Table forward = Identity(columns, rows, 16, 64, 64);
        const Result inverse = Invert(forward, 25);
        ASSERT_TRUE(inverse.built);
        // The table is still built with its full 5 points although there are no triangles; having
        // nothing to interpolate is not a failure.
        ASSERT_EQ(inverse.info.pointCount, 5U);
        for (std::uint32_t j = 0; j < inverse.info.pointCount; ++j) {
            EXPECT_TRUE(SameBits(inverse.points[j], kNoImage)) << columns << "x" << rows << " " << j;
        }
    }
}

TEST(TriangulatorTest, GridOfExactlyTheLimitIsBuiltOneMoreIsRefused)
{
    const Table forward = Identity(5, 5, 16, 64, 64);
    EXPECT_TRUE(Invert(forward, 25).built);

    // Created after the successful run, so it holds the output of the refused one.
    VXR::Testing::OutputCapture capture;
    const Result refused = Invert(forward, 24);
    EXPECT_FALSE(refused.built);
    EXPECT_NE(capture.Err().find("Inverse Transform table size: [5, 5] is exceeding the limit of: '24' entries"),
        std::string::npos)
        << capture.Err();
    EXPECT_TRUE(IsEmpty(refused.info));
    for (const Point& p : refused.points) {
        // The size check comes before any writing: no point may be changed when the grid is
        // refused.
        EXPECT_TRUE(SameBits(p, kUntouched));
    }
}

TEST(TriangulatorTest, LargeDestinationDoesNotFitTheSmallTable)
{
    // A 1920 x 1080 output onto a 4000 x 3000 sensor: the inverse grid over the sensor needs
    // 251 x 188 points.
    Table forward = MakeTable(121, 68, 16, [](std::uint32_t c, std::uint32_t r) {
        return Point{static_cast<float>(c) * 4000.0F / 120.0F, static_cast<float>(r) * 3000.0F / 67.0F};
    });
    forward.info.srcWidth = 1920;
    forward.info.srcHeight = 1080;
    forward.info.dstWidth = 4000;
    forward.info.dstHeight = 3000;

    VXR::Testing::OutputCapture capture;
    // 4000 / 16 + 1 = 251 columns and 3000 / 16 rounded down + 1 = 188 rows make 47188 points,
    // more than the 33024 offered, although the forward table itself has just 121 x 68 = 8228.
    const Result refused = Invert(forward, 33024);
    EXPECT_FALSE(refused.built);
    EXPECT_NE(capture.Err().find("[251, 188] is exceeding the limit of: '33024' entries"), std::string::npos)
        << capture.Err();
    EXPECT_TRUE(IsEmpty(refused.info));
}

TEST(TriangulatorTest, OverlapTakesTheFirstTriangleMade)
{
    struct Case {
        const char* name;
        std::uint32_t columns;
        std::vector<Point> nodes;
        Point at;
        Point expected;
    };
    // In the first case (8, 8) has weight 1/4 on each of the nodes (32, 0) and (0, 32), which
    // gives (2, 2); the second triangle would give about (6.67, 6.67). In the second case the
    // first cell shrinks (8, 16) by four to (2, 4), while the mirrored cell would give (14, 4).
    const Case cases[] = {
        // The bottom-right node folded into the upper-left triangle of the same cell.
        {"second triangle of the cell", 2, {{0, 0}, {32, 0}, {0, 32}, {4, 4}}, {8, 8}, {2, 2}},
        // The second cell mirrored back over the first.
        {"later cell", 3, {{0, 0}, {32, 0}, {0, 0}, {0, 32}, {32, 32}, {0, 32}}, {8, 16}, {2, 4}},
    };
    for (const Case& t : cases) {
        Table forward = MakeTable(t.columns, 2, 8, [&](std::uint32_t c, std::uint32_t r) {
            return t.nodes[c + r * t.columns];
        });
        forward.info.dstWidth = forward.info.dstHeight = 64;
        const Result inverse = Invert(forward, 100);
        ASSERT_TRUE(inverse.built) << t.name;
        ASSERT_EQ(inverse.info.columnCount, 5U) << t.name;
        // Landing points reach from 0 to 32, so there are 5 columns of 8 pixels starting at 0.
        // That makes (8, 8) index 6 and (8, 16) index 11.
        const std::uint32_t index =
            static_cast<std::uint32_t>(t.at.x / 8.0F) + static_cast<std::uint32_t>(t.at.y / 8.0F) * 5U;
        EXPECT_FLOAT_EQ(inverse.points[index].x, t.expected.x) << t.name;
        EXPECT_FLOAT_EQ(inverse.points[index].y, t.expected.y) << t.name;
    }
}

TEST(TriangulatorTest, PointOnTheDiagonalTakesTheUpperLeftTriangle)
{
    // The grid point (16, 16) is the exact midpoint of the top-right and bottom-left nodes; the
    // single-precision weights of the two triangles then differ in their last bits.
    const Point bottomLeft{0x1.9cbe3p+3F, 0x1.78289p+4F};
    // Mirrored through (16, 16), which puts that grid point exactly on the shared edge of both
    // triangles.
    const Point topRight{32.0F - bottomLeft.x, 32.0F - bottomLeft.y};
    const Point topLeft{1, 1};
    const Point bottomRight{31, 31};
    Table forward = MakeTable(2, 2, 16, [&](std::uint32_t c, std::uint32_t r) {
        return c == 0 ? (r == 0 ? topLeft : bottomLeft) : (r == 0 ? topRight : bottomRight);
    });
    forward.info.dstWidth = forward.info.dstHeight = 64;

    const Point q{16, 16};
    Point first = q;
    TriangulationMath::BarycentricInterpolation(first, topLeft, topRight, bottomLeft, {0, 0}, {16, 0}, {0, 16});
    Point second = q;
    TriangulationMath::BarycentricInterpolation(second, bottomLeft, topRight, bottomRight, {0, 16}, {16, 0}, {16, 16});
    // Guards the test itself: if both triangles gave the same bits, the last check would pass
    // whichever one was chosen.
    ASSERT_FALSE(SameBits(first, second)) << "the case no longer tells the triangles apart";

    const Result inverse = Invert(forward, 100);
    ASSERT_TRUE(inverse.built);
    ASSERT_EQ(inverse.info.columnCount, 2U);
    ASSERT_EQ(inverse.info.pointCount, 4U);
    EXPECT_TRUE(SameBits(inverse.points[3], first)) << inverse.points[3].x << ", " << inverse.points[3].y;
}

TEST(TriangulatorTest, CornerWithoutImageMakesNoTriangle)
{
    // The middle node of a 3 x 3 identity is a corner of all triangles but the first and the last.
    for (const Point invalid : {Point{-1000, -1000}, Point{-1, -1}, Point{kNaN, 16}, Point{kInf, 16},
             Point{16, kNaN}, Point{16, kInf}}) {
        Table forward = Identity(3, 3, 16, 32, 32);
        // Index 4 is node (1, 1). It is no border node, so the limits, and with them the 9 inverse
        // points, stay the same for each bad value.
        forward.points[4] = invalid;
        const Result inverse = Invert(forward, 9);
        ASSERT_TRUE(inverse.built);
        ASSERT_EQ(inverse.info.pointCount, 9U);
        for (std::uint32_t j = 0; j < 9; ++j) {
            // The triangles left are {0, 1, 3} and {7, 5, 8}. Points 2 and 6 lose their image
            // together with point 4, because the triangles touching them also use the middle node.
            const bool covered = j == 0 || j == 1 || j == 3 || j == 5 || j == 7 || j == 8;
            const Point expected = covered ? GridPosition(inverse.info, j) : kNoImage;
            EXPECT_FLOAT_EQ(inverse.points[j].x, expected.x) << invalid.x << "," << invalid.y << " at " << j;
            EXPECT_FLOAT_EQ(inverse.points[j].y, expected.y) << invalid.x << "," << invalid.y << " at " << j;
        }
    }
}

TEST(TriangulatorTest, ForwardGridStartsAtItsFirstColumnAndRow)
{
    // Node (c, r) stands for source pixel ((2 + c) x 16, (3 + r) x 16) and lands 5 right, 7 down.
    Table forward = MakeTable(6, 5, 16, [](std::uint32_t c, std::uint32_t r) {
        return Point{static_cast<float>((2 + c) * 16 + 5), static_cast<float>((3 + r) * 16 + 7)};
    });
    forward.info.firstColumn = 2;
    forward.info.firstRow = 3;
    forward.info.srcWidth = forward.info.dstWidth = 200;
    forward.info.srcHeight = forward.info.dstHeight = 150;

    const Result inverse = Invert(forward, 100);
    ASSERT_TRUE(inverse.built);
    EXPECT_EQ(inverse.info.firstColumn, 2);
    EXPECT_EQ(inverse.info.firstRow, 3);
    std::uint32_t mapped = 0;
    for (std::uint32_t j = 0; j < inverse.info.pointCount; ++j) {
        if (inverse.points[j].IsValid()) {
            const Point q = GridPosition(inverse.info, j);
            EXPECT_FLOAT_EQ(inverse.points[j].x, q.x - 5) << j;
            EXPECT_FLOAT_EQ(inverse.points[j].y, q.y - 7) << j;
            ++mapped;
        }
    }
    // The landing points start at (37, 55), so the inverse grid begins at column 2, row 3 and has
    // 6 x 5 points. Its first column (x = 32) and first row (y = 48) lie outside the picture
    // formed by the nodes, which leaves 5 x 4 = 20.
    EXPECT_EQ(mapped, 20U);
}

TEST(TriangulatorTest, RefusesForwardTablesThatAreNoFullGrid)
{
    struct Case {
        const char* name;
        std::function<void(Table&)> spoil;
    };
    const Case cases[] = {
        {"no columns", [](Table& t) { t.info.columnCount = 0; }},
        {"no rows", [](Table& t) { t.info.rowCount = 0; }},
        {"point count below the grid", [](Table& t) { t.info.pointCount -= 1; }},
        {"point count above the grid", [](Table& t) { t.info.pointCount += 1; }},
        {"points shorter than the count", [](Table& t) { t.points.pop_back(); }},
        {"grid beyond 32 bits", [](Table& t) {
             // 0x10000 x 0x10000 is 2^32, which wraps to 0 in 32 bits and would then match the
             // point count of 0. The product must be checked in a wider type.
             t.info.columnCount = 0x10000U;
             t.info.rowCount = 0x10000U;
             t.info.pointCount = 0;
         }},
        {"zero cell width", [](Table& t) { t.info.cellWidth = 0; }},
        {"zero cell height", [](Table& t) { t.info.cellHeight = 0; }},
    };
    for (const Case& t : cases) {
        // A new valid table per case, so each refusal comes from that one change.
        Table forward = Identity(5, 5, 16, 64, 64);
        t.spoil(forward);
        VXR::Testing::OutputCapture capture;
        const Result inverse = Invert(forward, 100);
        EXPECT_FALSE(inverse.built) << t.name;
        EXPECT_TRUE(IsEmpty(inverse.info)) << t.name;
        EXPECT_NE(capture.Err().find("Forward Transform table is not a full grid"), std::string::npos) << t.name;
        EXPECT_TRUE(std::all_of(inverse.points.begin(), inverse.points.end(),
            [](const Point& p) { return SameBits(p, kUntouched); }))
            << t.name;
    }
}

TEST(TriangulatorTest, RefusesScatteredNodesInsteadOfSearchingForMinutes)
{
    // Every triangle of randomly scattered nodes spans much of the picture.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> anywhere(0.0F, 1024.0F);
    // The node's place in the grid is ignored, so neighbours are unrelated and the 59 x 59 x 2 =
    // 6962 triangles overlap heavily.
    Table forward = MakeTable(60, 60, 16, [&](std::uint32_t, std::uint32_t) {
        return Point{anywhere(random), anywhere(random)};
    });
    forward.info.srcWidth = forward.info.srcHeight = 944;
    forward.info.dstWidth = forward.info.dstHeight = 1024;

    VXR::Testing::OutputCapture capture;
    // The size limit cannot be the reason for this refusal: a 1024-pixel picture with 16-pixel
    // cells needs at most 65 x 65 = 4225 points. The message check below confirms that overlap is
    // what stopped it.
    const Result inverse = Invert(forward, 33024);
    EXPECT_FALSE(inverse.built);
    EXPECT_TRUE(IsEmpty(inverse.info));
    EXPECT_NE(capture.Err().find("overlap more than"), std::string::npos) << capture.Err();
}

// A lens-like forward table: radial distortion strong enough to fold near the corners, turned
// and shifted so parts fall outside the destination, with some nodes that have no image.
Table DewarpLike(std::uint32_t seed)
{
    // Everything random is drawn from this one generator, so a seed reported by a failing test
    // gives the same table again with the same library. Adding or reordering draws changes the
    // tables of all seeds.
    std::mt19937 random(seed);
    const auto uniform = [&](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    const auto pick = [&](std::uint32_t low, std::uint32_t high) {
        return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
    };
    const std::uint16_t cells[] = {8, 10, 16, 24};
    const std::uint32_t columns = pick(8, 28);
    const std::uint32_t rows = pick(6, 22);
    const std::uint16_t cellWidth = cells[pick(0, 3)];
    const std::uint16_t cellHeight = cells[pick(0, 3)];
    const auto firstColumn = static_cast<std::uint16_t>(pick(0, 5));
    const auto firstRow = static_cast<std::uint16_t>(pick(0, 5));
    // Position of the last column, counted from pixel 0: first column 2 with 10 columns of 16
    // pixels gives 11 * 16 = 176.
    const double width = (firstColumn + columns - 1.0) * cellWidth;
    const double height = (firstRow + rows - 1.0) * cellHeight;
    const double k1 = uniform(-0.4, 0.25);
    const double k2 = uniform(-0.05, 0.05);
    const double angle = uniform(-0.3, 0.3);
    const double scale = uniform(0.6, 1.5);
    const double shiftX = uniform(-0.2, 0.2) * width;
    const double shiftY = uniform(-0.2, 0.2) * height;
    const bool snapped = seed % 3 == 0; // whole pixels put many grid points on shared edges and corners
    // Every fourth seed drops the nodes outside a circle. The radius below is scaled so that a
    // picture corner is 1, so 10.0 means no such cut.
    const double circle = seed % 4 == 1 ? uniform(0.7, 1.0) : 10.0;
    // The last entry is different: -0.0F is not below zero, so this node does take part in
    // triangles and tests the sign handling.
    const Point invalid[] = {{-1, -1}, {-1000, -1000}, {kNaN, 3}, {kInf, 3}, {3, kNaN}, {3, kInf}, {-0.0F, 5}};

    Table table = MakeTable(columns, rows, cellWidth, [&](std::uint32_t c, std::uint32_t r) {
        const double sx = (firstColumn + c) * static_cast<double>(cellWidth) - width / 2;
        const double sy = (firstRow + r) * static_cast<double>(cellHeight) - height / 2;
        const double radius = std::hypot(sx / (width / 2), sy / (height / 2)) / std::numbers::sqrt2;
        // Besides the circle, about 3 nodes in 100 lose their regular place, which leaves holes
        // inside the grid as well as at its rim.
        if (radius > circle || pick(0, 99) < 3) {
            return invalid[pick(0, 6)];
        }
        // With k1 = -0.4 and k2 = 0, radius times gain grows at the rate 1 - 1.2 r^2, which is
        // negative at r = 1. The corners then fold back over the picture and make overlapping
        // triangles.
        const double gain = scale * (1 + k1 * radius * radius + k2 * radius * radius * radius * radius);
        // Turns and scales around the picture centre, then shifts, by up to a fifth of the picture
        // in either direction.
        double x = width / 2 + shiftX + gain * (std::cos(angle) * sx - std::sin(angle) * sy);
        double y = height / 2 + shiftY + gain * (std::sin(angle) * sx + std::cos(angle) * sy);
        if (snapped) {
            x = std::round(x);
            y = std::round(y);
        }
        return Point{static_cast<float>(x), static_cast<float>(y)};
    });
    // MakeTable used the cell width for both sides. The node positions already used the real
    // height, so only the description needs correcting.
    table.info.cellHeight = cellHeight;
    table.info.firstColumn = firstColumn;
    table.info.firstRow = firstRow;
    table.info.srcWidth = static_cast<std::uint32_t>(width);
    table.info.srcHeight = static_cast<std::uint32_t>(height);
    // Sometimes a multiple of the cell, so grid lines fall on the destination border.
    table.info.dstWidth = seed % 2 == 0 ? static_cast<std::uint32_t>(width) : pick(100, 400);
    table.info.dstHeight = seed % 2 == 0 ? static_cast<std::uint32_t>(height) : pick(100, 400);
    return table;
}

TEST(TriangulatorTest, MatchesTheSearchThroughEveryTriangleBitForBit)
{
    std::uint64_t mapped = 0;
    std::uint64_t unmapped = 0;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        const Table forward = DewarpLike(seed);
        // Ample room, so the size limit plays no part: the generated sizes lead to at most 51
        // points per side (400 / 8 + 1).
        const Result inverse = Invert(forward, 4 * 33024);
        ASSERT_TRUE(inverse.built) << seed;
        // The oracle takes the grid's extent from the result under test, so this compares point
        // values; the extent itself is checked by the limits test.
        const std::vector<Point> expected = Oracle(forward, inverse.info);
        std::uint32_t mismatches = 0;
        for (std::uint32_t j = 0; j < inverse.info.pointCount; ++j) {
            // The count goes up for each mismatch, but just the first three per seed are printed.
            if (!SameBits(inverse.points[j], expected[j]) && ++mismatches <= 3) {
                ADD_FAILURE() << "seed " << seed << " point " << j << ": " << inverse.points[j].x << ", "
                              << inverse.points[j].y << " instead of " << expected[j].x << ", " << expected[j].y;
            }
            (SameBits(expected[j], kNoImage) ? unmapped : mapped) += 1;
        }
        EXPECT_EQ(mismatches, 0U) << seed;
    }
    // Both outcomes occur, or the comparison proves little.
    EXPECT_GT(mapped, 1000U);
    EXPECT_GT(unmapped, 1000U);
}

} // namespace
