#include "Service/Triangulator/Triangulator.hpp"

#include "Common/Log/Log.hpp"
#include "Common/TriangulationMath.hpp"
#include "Service/Triangulator/InverseTableLimits.hpp"
#include "Service/Triangulator/Primitive.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace VXR::ImagePipeline::Service {

namespace {

// Box tests allowed per inverse point, beyond one per triangle. Smooth tables with folds stay far
// below it; a table of scattered nodes, whose boxes each span the whole grid, would keep the core
// thread busy for minutes.
constexpr std::uint64_t kTestsPerInversePoint = 256;

constexpr Point kNoImage{-1.0F, -1.0F};

// A corner with no image, or with a coordinate that can never pass the area test, makes no
// triangle.
bool IsUsable(const Point& p)
{
    return p.x >= 0.0F && std::isfinite(p.x) && std::isfinite(p.y);
}

bool IsFullGrid(const TableInfo& forward, std::span<const Point> points)
{
    return forward.columnCount > 0 && forward.rowCount > 0 &&
           static_cast<std::uint64_t>(forward.columnCount) * forward.rowCount == forward.pointCount &&
           points.size() >= forward.pointCount && forward.cellWidth > 0 && forward.cellHeight > 0;
}

float GridPosition(std::uint32_t first, std::uint32_t index, std::uint32_t cell)
{
    return static_cast<float>((static_cast<std::uint64_t>(first) + index) * cell);
}

// The grid positions along one axis of the inverse grid. They never decrease, so the grid points
// inside an interval form one run, found from an estimate corrected against the positions
// themselves.
class Axis {
public:
    Axis(std::uint16_t first, std::uint16_t count, std::uint16_t cell)
        : m_Positions(count), m_First(first), m_InverseCell(1.0 / static_cast<double>(cell))
    {
        for (std::uint32_t i = 0; i < count; ++i) {
            m_Positions[i] = GridPosition(first, i, cell);
        }
    }

    float operator[](std::uint32_t index) const { return m_Positions[index]; }

    // [begin, end) of the grid points with low <= position <= high.
    std::pair<std::uint32_t, std::uint32_t> Span(float low, float high) const
    {
        const auto size = static_cast<std::uint32_t>(m_Positions.size());
        std::uint32_t begin = Clamp(std::ceil(low * m_InverseCell - m_First), size);
        while (begin > 0 && m_Positions[begin - 1] >= low) {
            --begin;
        }
        while (begin < size && m_Positions[begin] < low) {
            ++begin;
        }
        std::uint32_t end = Clamp(std::floor(high * m_InverseCell - m_First) + 1.0, size);
        while (end < size && m_Positions[end] <= high) {
            ++end;
        }
        while (end > begin && m_Positions[end - 1] > high) {
            --end;
        }
        return {begin, std::max(begin, end)};
    }

private:
    static std::uint32_t Clamp(double value, std::uint32_t size)
    {
        if (!(value > 0.0)) {
            return 0;
        }
        return value >= size ? size : static_cast<std::uint32_t>(value);
    }

    std::vector<float> m_Positions;
    double m_First;
    double m_InverseCell;
};

// Lays the forward triangles onto the inverse grid in the order they are made; a grid point keeps
// the first triangle whose box holds it and whose area test passes, as a search through every
// triangle in that order would pick.
class InverseRaster {
public:
    InverseRaster(const TableInfo& forward, std::span<const Point> forwardPoints, const TableInfo& inverse,
        std::span<Point> inversePoints, std::uint64_t triangles)
        : m_Forward(forward), m_ForwardPoints(forwardPoints), m_Columns(inverse.firstColumn,
              static_cast<std::uint16_t>(inverse.columnCount), inverse.cellWidth),
          m_Rows(inverse.firstRow, static_cast<std::uint16_t>(inverse.rowCount), inverse.cellHeight),
          m_ColumnCount(inverse.columnCount), m_Points(inversePoints.first(inverse.pointCount)),
          m_Taken(inverse.pointCount, 0), m_Budget(triangles + kTestsPerInversePoint * inverse.pointCount)
    {
        std::fill(m_Points.begin(), m_Points.end(), kNoImage);
    }

    // False once the boxes have cost more tests than the budget allows.
    bool Add(const Primitive& triangle)
    {
        const auto [columnBegin, columnEnd] = m_Columns.Span(triangle.minX, triangle.maxX);
        if (columnBegin == columnEnd) {
            return true;
        }
        const auto [rowBegin, rowEnd] = m_Rows.Span(triangle.minY, triangle.maxY);
        m_Tests += static_cast<std::uint64_t>(columnEnd - columnBegin) * (rowEnd - rowBegin);
        if (m_Tests > m_Budget) {
            return false;
        }
        const Point& A = m_ForwardPoints[triangle.a];
        const Point& B = m_ForwardPoints[triangle.b];
        const Point& C = m_ForwardPoints[triangle.c];
        for (std::uint32_t row = rowBegin; row < rowEnd; ++row) {
            const std::size_t rowStart = static_cast<std::size_t>(row) * m_ColumnCount;
            for (std::uint32_t column = columnBegin; column < columnEnd; ++column) {
                const std::size_t index = rowStart + column;
                if (m_Taken[index] != 0) {
                    continue;
                }
                Point q{m_Columns[column], m_Rows[row]};
                if (TriangulationMath::GetAreaOutsideBaseTriangleABC(q, A, B, C) <= DBL_EPSILON) {
                    TriangulationMath::BarycentricInterpolation(q, A, B, C, ForwardGridPosition(triangle.a),
                        ForwardGridPosition(triangle.b), ForwardGridPosition(triangle.c));
                    m_Points[index] = q;
                    m_Taken[index] = 1;
                }
            }
        }
        return true;
    }

    std::uint64_t GetTests() const { return m_Tests; }

private:
    // Where the client's triangulator places forward node i, in source pixels.
    Point ForwardGridPosition(std::uint32_t index) const
    {
        const std::uint32_t columns = m_Forward.columnCount;
        return {GridPosition(m_Forward.firstColumn, index % columns, m_Forward.cellWidth),
            GridPosition(m_Forward.firstRow, index / columns, m_Forward.cellHeight)};
    }

    const TableInfo& m_Forward;
    std::span<const Point> m_ForwardPoints;
    Axis m_Columns;
    Axis m_Rows;
    std::size_t m_ColumnCount;
    std::span<Point> m_Points;
    std::vector<std::uint8_t> m_Taken;
    std::uint64_t m_Budget;
    std::uint64_t m_Tests = 0;
};

} // namespace

bool Triangulator::CreateInverseTable(const TableInfo& forward, std::span<const Point> forwardPoints,
    TableInfo& inverse, std::span<Point> inversePoints) const
{
    // The caller may hand in one record for both.
    const TableInfo source = forward;
    // Until the table is built it announces no points, so a refused one cannot be read past its end.
    inverse = TableInfo{};

    if (!IsFullGrid(source, forwardPoints)) {
        Log(EnumLogLevel::Error) << "Forward Transform table is not a full grid: [" << source.columnCount << ", "
                                 << source.rowCount << "] with " << source.pointCount << " points of "
                                 << source.cellWidth << "x" << source.cellHeight << " pixels in '"
                                 << forwardPoints.size() << "' entries" << std::endl;
        return false;
    }

    const InverseTableLimits limits(source, forwardPoints);
    TableInfo result;
    result.cellWidth = source.cellWidth;
    result.cellHeight = source.cellHeight;
    result.columnCount = limits.columnCount;
    result.rowCount = limits.rowCount;
    result.firstColumn = limits.firstColumn;
    result.firstRow = limits.firstRow;
    result.pointCount = result.columnCount * result.rowCount;
    result.srcWidth = source.dstWidth;
    result.srcHeight = source.dstHeight;
    result.dstWidth = source.srcWidth;
    result.dstHeight = source.srcHeight;

    if (inversePoints.size() < result.pointCount) {
        Log(EnumLogLevel::Error) << "Inverse Transform table size: [" << result.columnCount << ", " << result.rowCount
                                 << "] is exceeding the limit of: '" << inversePoints.size() << "' entries"
                                 << std::endl;
        return false;
    }

    const std::uint32_t columns = source.columnCount;
    const std::uint32_t rows = source.rowCount;
    const std::uint64_t triangles = 2ULL * (columns - 1) * (rows - 1);
    InverseRaster raster(source, forwardPoints, result, inversePoints, triangles);
    if (result.pointCount > 0) {
        // Cell rows from the top, cells from the left, the upper-left triangle first: the order
        // that decides which triangle a shared or folded grid point takes.
        for (std::uint32_t row = 0; row + 1 < rows; ++row) {
            for (std::uint32_t column = 0; column + 1 < columns; ++column) {
                const std::uint32_t topLeft = column + row * columns;
                const std::uint32_t topRight = topLeft + 1;
                const std::uint32_t bottomLeft = topLeft + columns;
                const std::uint32_t bottomRight = bottomLeft + 1;
                const Point& tl = forwardPoints[topLeft];
                const Point& tr = forwardPoints[topRight];
                const Point& bl = forwardPoints[bottomLeft];
                const Point& br = forwardPoints[bottomRight];
                if (!IsUsable(tr) || !IsUsable(bl)) {
                    continue;
                }
                bool within = true;
                if (IsUsable(tl)) {
                    within = raster.Add(Primitive(tl, tr, bl, topLeft, topRight, bottomLeft));
                }
                if (within && IsUsable(br)) {
                    within = raster.Add(Primitive(bl, tr, br, bottomLeft, topRight, bottomRight));
                }
                if (!within) {
                    Log(EnumLogLevel::Error) << "Inverse Transform table refused: the triangles of the forward table "
                                             << "[" << columns << ", " << rows << "] overlap more than "
                                             << kTestsPerInversePoint << " times per inverse point" << std::endl;
                    return false;
                }
            }
        }
    }

    inverse = result;
    return true;
}

} // namespace VXR::ImagePipeline::Service
