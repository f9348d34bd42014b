#include "Service/Triangulator/InverseTableLimits.hpp"

#include "Common/Assert.hpp"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <limits>

namespace VXR::ImagePipeline::Service {

namespace {

// Truncation toward zero that saturates instead of overflowing; NaN counts as negative.
std::uint32_t ToIndex(float value)
{
    if (!(value > 0.0F)) {
        return 0;
    }
    if (value >= 4294967296.0F) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(value);
}

std::uint16_t Low16(std::uint32_t value)
{
    return static_cast<std::uint16_t>(value & 0xFFFFU);
}

} // namespace

InverseTableLimits::InverseTableLimits(const TableInfo& forward, std::span<const Point> points)
    : minX(FLT_MAX), maxX(FLT_MIN), minY(FLT_MAX), maxY(FLT_MIN)
{
    const std::uint32_t columns = forward.columnCount;
    const std::uint32_t count = forward.pointCount;
    VXR::Assert(columns > 0 && forward.rowCount > 0 &&
            static_cast<std::uint64_t>(columns) * forward.rowCount == count && points.size() >= count &&
            forward.cellWidth > 0 && forward.cellHeight > 0,
        "Inverse table limits need a full forward grid!");

    // The border is enough: the picture inside it lies between its extremes.
    for (std::uint64_t index = 0; index < count; index += columns) {
        CheckPoint(points[index]);
        CheckPoint(points[index + columns - 1]);
    }
    for (std::uint32_t i = 0; i < columns; ++i) {
        CheckPoint(points[i]);
        CheckPoint(points[count - columns + i]);
    }

    minX = std::max(minX, 0.0F);
    minY = std::max(minY, 0.0F);
    maxX = std::min(maxX, static_cast<float>(forward.dstWidth));
    maxY = std::min(maxY, static_cast<float>(forward.dstHeight));

    const float cellWidth = forward.cellWidth;
    const float cellHeight = forward.cellHeight;
    firstColumn = Low16(ToIndex(minX / cellWidth));
    firstRow = Low16(ToIndex(minY / cellHeight));
    columnCount = Low16(ToIndex(maxX / cellWidth + 1.0F - static_cast<float>(firstColumn)));
    rowCount = Low16(ToIndex(maxY / cellHeight + 1.0F - static_cast<float>(firstRow)));
}

void InverseTableLimits::CheckPoint(const Point& p)
{
    // A point that lowers a minimum is not compared with the maximum.
    if (p.x < minX) {
        minX = p.x;
    } else if (p.x > maxX) {
        maxX = p.x;
    }
    if (p.y < minY) {
        minY = p.y;
    } else if (p.y > maxY) {
        maxY = p.y;
    }
}

} // namespace VXR::ImagePipeline::Service
