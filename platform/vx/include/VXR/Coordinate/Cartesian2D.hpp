#pragma once

namespace VXR::Coordinate {

// A point in normalised image coordinates: 0 is the first and 1 the last pixel or edge.
struct Cartesian2D {
    double x = 0.0;
    double y = 0.0;

    friend bool operator==(const Cartesian2D&, const Cartesian2D&) = default;
};

} // namespace VXR::Coordinate
