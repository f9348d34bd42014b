#pragma once

#include "Common/Point.hpp"
#include "Common/TableInfo.hpp"

#include "VXR/Coordinate/Cartesian2D.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <span>

namespace VXR::ImagePipeline::Library {

// Maps points through a transform table: finds the grid cell of a point, the triangle of cell
// nodes that holds it, and interpolates the destination barycentrically.
class Triangulator {
public:
    struct Triangle {
        std::array<std::uint32_t, 3> indices{};
        // The grid positions of the three nodes, in source pixels.
        std::array<Point, 3> positions{};
        bool found = false;
    };

    // True and the result written when the point was mapped; false leaves the result as it
    // was. The nodes are the table's entries in use (as many as its point count).
    static bool InterpolateCoordinates(const TableInfo& info, std::span<const Point> nodes,
        const Coordinate::Cartesian2D& point, Coordinate::Cartesian2D& result);

    // Truncation toward zero that saturates instead of overflowing; NaN and negatives give 0.
    static std::uint32_t SaturateToUInt32(float value)
    {
        if (!(value > 0.0F)) {
            return 0;
        }
        if (value >= 4294967296.0F) {
            return std::numeric_limits<std::uint32_t>::max();
        }
        return static_cast<std::uint32_t>(value);
    }

    // p in source pixels; index is the cell's top-left node. With four valid corners the cell
    // is split along its top-right to bottom-left diagonal, the upper-left triangle first.
    static Triangle FindEnclosingTriangle(const Point& p, const TableInfo& info, std::span<const Point> nodes,
        std::uint32_t index, std::uint32_t column, std::uint32_t row);
};

} // namespace VXR::ImagePipeline::Library
