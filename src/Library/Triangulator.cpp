/*
 * Maps a normalised point through a grid of destination nodes. The point is scaled to source
 * pixels and its cell found; then the cell's valid corners are searched for a triangle around it,
 * and the destination is interpolated from that triangle's nodes. Each check returns before the
 * result is written, and later checks rest on earlier ones: an index is formed only once the table
 * is known to be a full grid and the column and row to lie in it.
 */
#include "Library/Triangulator.hpp"

#include "Common/TriangulationMath.hpp"

#include <cfloat>
#include <cmath>
#include <limits>

namespace VXR::ImagePipeline::Library {

namespace {

// Grid cell of a pixel coordinate, in single precision as every client computes it.
std::uint32_t CellOf(float pixel, std::uint16_t cellSize, std::uint16_t first)
{
    // With cell size 32 and first 2, pixel 100 gives floor(3.125) - 2 = 1. Pixel 40 gives -1,
    // which saturates to 0, so a pixel before the grid lands in the first cell and is left for the
    // triangle test to refuse.
    return Triangulator::SaturateToUInt32(std::floor(pixel / static_cast<float>(cellSize)) - static_cast<float>(first));
}

float ToPixel(double normalised, std::uint32_t size)
{
    return static_cast<float>(static_cast<double>(size - 1U) * normalised);
}

// Tables arrive from another process: only a full grid that fits the record is read.
bool IsConsistent(const TableInfo& info, std::span<const Point> nodes)
{
    // The product is taken in 64 bits so that it cannot wrap round and match the point count by
    // accident.
    return nodes.size() == info.pointCount &&
           static_cast<std::uint64_t>(info.columnCount) * info.rowCount == info.pointCount;
}

} // namespace

bool Triangulator::InterpolateCoordinates(const TableInfo& info, std::span<const Point> nodes,
    const Coordinate::Cartesian2D& point, Coordinate::Cartesian2D& result)
{
    if (!IsConsistent(info, nodes)) {
        return false;
    }
    const Point pixel{ToPixel(point.x, info.srcWidth), ToPixel(point.y, info.srcHeight)};

    const std::uint32_t column = CellOf(pixel.x, info.cellWidth, info.firstColumn);
    // The last node column has no cell to its right: its right-hand corners would be read
    // from the start of the next row.
    if (column >= info.columnCount || column == info.columnCount - 1U) {
        return false;
    }
    const std::uint32_t row = CellOf(pixel.y, info.cellHeight, info.firstRow);
    if (row >= info.rowCount) {
        return false;
    }
    const std::uint32_t topLeft = row * info.columnCount + column;
    // The last node row has no row below it: with 4 columns and 3 rows, row 2 starts at index 8,
    // and 8 + 4 reaches the point count of 12.
    if (topLeft + info.columnCount >= info.pointCount) {
        return false;
    }

    const Triangle triangle = FindEnclosingTriangle(pixel, info, nodes, topLeft, column, row);
    if (!triangle.found) {
        return false;
    }
    const auto [i0, i1, i2] = triangle.indices;
    const auto& [A, B, C] = triangle.positions;
    Point destination = pixel;
    TriangulationMath::BarycentricInterpolation(destination, A, B, C, nodes[i0], nodes[i1], nodes[i2]);

    result.x = static_cast<double>(destination.x / static_cast<float>(info.dstWidth - 1U));
    result.y = static_cast<double>(destination.y / static_cast<float>(info.dstHeight - 1U));
    return true;
}

Triangulator::Triangle Triangulator::FindEnclosingTriangle(const Point& p, const TableInfo& info,
    std::span<const Point> nodes, std::uint32_t index, std::uint32_t column, std::uint32_t row)
{
    struct Corner {
        std::uint32_t index;
        Point position;
    };

    // Corner positions come from the grid, since the nodes hold destination values. First column
    // 2, column 1 and cell width 32 give x0 = 96 and x1 = 128.
    const std::uint32_t x0 = (info.firstColumn + column) * info.cellWidth;
    const std::uint32_t y0 = (info.firstRow + row) * info.cellHeight;
    const std::uint32_t x1 = x0 + info.cellWidth;
    const std::uint32_t y1 = y0 + info.cellHeight;
    const std::array<Corner, 4> corners = {{
        {index, {static_cast<float>(x0), static_cast<float>(y0)}},
        {index + 1, {static_cast<float>(x1), static_cast<float>(y0)}},
        {index + info.columnCount, {static_cast<float>(x0), static_cast<float>(y1)}},
        {index + info.columnCount + 1, {static_cast<float>(x1), static_cast<float>(y1)}},
    }};

    // Valid corners are packed to the front in the order above. If the top-right one is missing,
    // the first three entries are top-left, bottom-left and bottom-right, and only that triangle
    // is tried.
    std::array<Corner, 4> valid{};
    std::size_t count = 0;
    for (const Corner& corner : corners) {
        if (corner.index < info.pointCount && corner.index < nodes.size() && nodes[corner.index].IsValid()) {
            valid[count++] = corner;
        }
    }
    if (count < 3) {
        return {};
    }
    const auto inside = [&p](const Corner& a, const Corner& b, const Corner& c) {
        return TriangulationMath::GetAreaOutsideBaseTriangleABC(p, a.position, b.position, c.position) < DBL_EPSILON;
    };
    const auto triangle = [](const Corner& a, const Corner& b, const Corner& c) {
        return Triangle{{a.index, b.index, c.index}, {a.position, b.position, c.position}, true};
    };
    if (inside(valid[0], valid[1], valid[2])) {
        return triangle(valid[0], valid[1], valid[2]);
    }
    // Entries 1 and 2 are the diagonal both triangles share, so a point on it was already taken by
    // the first. With three valid corners, entry 3 is only a default value, hence the count check.
    if (count == 4 && inside(valid[3], valid[1], valid[2])) {
        return triangle(valid[3], valid[1], valid[2]);
    }
    return {};
}

} // namespace VXR::ImagePipeline::Library
