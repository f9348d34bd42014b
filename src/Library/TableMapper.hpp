#pragma once

#include "Common/Point.hpp"
#include "Common/TableInfo.hpp"
#include "Common/TriangulationMath.hpp"
#include "Library/Triangulator.hpp"

#include "VXR/Coordinate/Cartesian2D.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

namespace VXR::ImagePipeline::Library {

// The triangulator's mapping of points through one table, bit for bit, made for loops: what
// depends on the table alone is worked out once, and the cell's inside tests are decided
// exactly where the general test's arithmetic is exact. Elsewhere the general test decides.
//
// Why the shortcut is exact: with the four corners on whole pixels at most 2^15 and the point
// at 16 to 2^15 pixels (so a multiple of 2^-19), every product and sum the general area test
// forms fits a double's 53 bits with room to spare. Its outside area is then the exact one: 0 inside the closed
// triangle, at least 2^-20 outside, so the epsilon test is the exact membership test, which
// the comparisons below make with exact arithmetic too.
class TableMapper {
public:
    TableMapper(const TableInfo& info, std::span<const Point> nodes)
        : m_Info(info),
          m_Nodes(nodes),
          m_Consistent(nodes.size() == info.pointCount &&
                       static_cast<std::uint64_t>(info.columnCount) * info.rowCount == info.pointCount),
          m_SrcX(static_cast<double>(info.srcWidth - 1U)),
          m_SrcY(static_cast<double>(info.srcHeight - 1U)),
          m_DstX(static_cast<float>(info.dstWidth - 1U)),
          m_DstY(static_cast<float>(info.dstHeight - 1U)),
          m_CellX(static_cast<float>(info.cellWidth)),
          m_CellY(static_cast<float>(info.cellHeight)),
          m_FirstX(static_cast<float>(info.firstColumn)),
          m_FirstY(static_cast<float>(info.firstRow)),
          m_ScaleX(PowerOfTwoReciprocal(info.cellWidth)),
          m_ScaleY(PowerOfTwoReciprocal(info.cellHeight))
    {}

    bool Map(const Coordinate::Cartesian2D& point, Coordinate::Cartesian2D& result) const
    {
        if (!m_Consistent) {
            return false;
        }
        const Point pixel{static_cast<float>(m_SrcX * point.x), static_cast<float>(m_SrcY * point.y)};
        const std::uint32_t column = Triangulator::SaturateToUInt32(std::floor(CellUnits(pixel.x, m_CellX, m_ScaleX)) - m_FirstX);
        if (column >= m_Info.columnCount || column == m_Info.columnCount - 1U) {
            return false;
        }
        const std::uint32_t row = Triangulator::SaturateToUInt32(std::floor(CellUnits(pixel.y, m_CellY, m_ScaleY)) - m_FirstY);
        if (row >= m_Info.rowCount) {
            return false;
        }
        const std::uint32_t topLeft = row * m_Info.columnCount + column;
        if (topLeft + m_Info.columnCount >= m_Info.pointCount) {
            return false;
        }
        const std::uint32_t x0 = (m_Info.firstColumn + column) * m_Info.cellWidth;
        const std::uint32_t y0 = (m_Info.firstRow + row) * m_Info.cellHeight;
        const std::uint32_t x1 = x0 + m_Info.cellWidth;
        const std::uint32_t y1 = y0 + m_Info.cellHeight;
        const std::uint32_t bottomLeft = topLeft + m_Info.columnCount;
        const Point& nTL = m_Nodes[topLeft];
        const Point& nTR = m_Nodes[topLeft + 1];
        const Point& nBL = m_Nodes[bottomLeft];
        const Point& nBR = m_Nodes[bottomLeft + 1];
        if (!(nTL.IsValid() && nTR.IsValid() && nBL.IsValid() && nBR.IsValid() && x1 <= kExactLimit &&
                y1 <= kExactLimit && InExactRange(pixel.x) && InExactRange(pixel.y))) {
            return General(pixel, topLeft, column, row, result);
        }
        const Point tl{static_cast<float>(x0), static_cast<float>(y0)};
        const Point tr{static_cast<float>(x1), static_cast<float>(y0)};
        const Point bl{static_cast<float>(x0), static_cast<float>(y1)};
        const Point br{static_cast<float>(x1), static_cast<float>(y1)};
        const double u = static_cast<double>(pixel.x) - static_cast<double>(x0);
        const double v = static_cast<double>(pixel.y) - static_cast<double>(y0);
        const double w = m_Info.cellWidth;
        const double h = m_Info.cellHeight;
        const double along = u * h + v * w;
        const double full = w * h;
        Point destination = pixel;
        if (u >= 0 && v >= 0 && along <= full) {
            TriangulationMath::BarycentricInterpolation(destination, tl, tr, bl, nTL, nTR, nBL);
        } else if (static_cast<double>(pixel.x) <= static_cast<double>(x1) &&
                   static_cast<double>(pixel.y) <= static_cast<double>(y1) && along >= full) {
            TriangulationMath::BarycentricInterpolation(destination, br, tr, bl, nBR, nTR, nBL);
        } else {
            return false;
        }
        result.x = static_cast<double>(destination.x / m_DstX);
        result.y = static_cast<double>(destination.y / m_DstY);
        return true;
    }

private:
    static constexpr std::uint32_t kExactLimit = 1U << 15;

    // Dividing by a power of two and multiplying by its reciprocal round the same exact value
    // alike, subnormal, infinite and NaN results included; 0 marks other cell sizes.
    static float PowerOfTwoReciprocal(std::uint16_t cell)
    {
        return cell != 0 && (cell & (cell - 1U)) == 0 ? 1.0F / static_cast<float>(cell) : 0.0F;
    }

    static float CellUnits(float pixel, float cell, float reciprocal)
    {
        return reciprocal != 0.0F ? pixel * reciprocal : pixel / cell;
    }

    static bool InExactRange(float value) { return value >= 16.0F && value <= static_cast<float>(kExactLimit); }

    bool General(const Point& pixel, std::uint32_t topLeft, std::uint32_t column, std::uint32_t row,
        Coordinate::Cartesian2D& result) const
    {
        const auto triangle = Triangulator::FindEnclosingTriangle(pixel, m_Info, m_Nodes, topLeft, column, row);
        if (!triangle.found) {
            return false;
        }
        const auto [i0, i1, i2] = triangle.indices;
        const auto& [A, B, C] = triangle.positions;
        Point destination = pixel;
        TriangulationMath::BarycentricInterpolation(destination, A, B, C, m_Nodes[i0], m_Nodes[i1], m_Nodes[i2]);
        result.x = static_cast<double>(destination.x / m_DstX);
        result.y = static_cast<double>(destination.y / m_DstY);
        return true;
    }

    const TableInfo& m_Info;
    std::span<const Point> m_Nodes;
    bool m_Consistent;
    double m_SrcX;
    double m_SrcY;
    float m_DstX;
    float m_DstY;
    float m_CellX;
    float m_CellY;
    float m_FirstX;
    float m_FirstY;
    float m_ScaleX;
    float m_ScaleY;
};

} // namespace VXR::ImagePipeline::Library
