#pragma once

#include "Common/Point.hpp"
#include "Common/TableInfo.hpp"

#include <cstdint>
#include <span>

namespace VXR::ImagePipeline::Service {

// The part of the destination picture that a forward table's border reaches, and the grid of
// the forward table's cell size that covers it.
struct InverseTableLimits {
    float minX = 0.0F;
    float maxX = 0.0F;
    float minY = 0.0F;
    float maxY = 0.0F;
    std::uint16_t columnCount = 0;
    std::uint16_t rowCount = 0;
    std::uint16_t firstColumn = 0;
    std::uint16_t firstRow = 0;

    // The forward table must be a full grid of at least one point with cells of at least one
    // pixel, its points at least its point count.
    InverseTableLimits(const TableInfo& forward, std::span<const Point> points);

    void CheckPoint(const Point& p);
};

} // namespace VXR::ImagePipeline::Service
