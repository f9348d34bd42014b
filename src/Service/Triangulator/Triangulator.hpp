#pragma once

#include "Common/Point.hpp"
#include "Common/TableInfo.hpp"

#include <span>

namespace VXR::ImagePipeline::Service {

// Builds the inverse of a transform table: a grid over the destination picture that holds, for
// each of its points, the source position that lands there. Keeps no state between calls.
class Triangulator {
public:
    // Writes the inverse table's description and its first column count x row count points.
    // False, with a level-4 line, when the forward table is no full grid, when the inverse grid
    // does not fit the points given (none of them written then) or when the forward triangles
    // overlap too often to search; the description then announces no grid and no points.
    bool CreateInverseTable(const TableInfo& forward, std::span<const Point> forwardPoints, TableInfo& inverse,
        std::span<Point> inversePoints) const;
};

} // namespace VXR::ImagePipeline::Service
