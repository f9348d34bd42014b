/*
 * Gathers the point types into one variant, which holds one alternative at a time and
 * default-constructs to a Cartesian2D at zero.
 */
#pragma once

#include "VXR/Coordinate/Cartesian2D.hpp"

#include <variant>

namespace VXR::Coordinate {

struct Cartesian3D {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

struct Geographic {
    double latitude = 0.0;
    double longitude = 0.0;
    double altitude = 0.0;
};

struct PTZ {
    double pan = 0.0;
    double tilt = 0.0;
    double zoom = 0.0;
};

// Same fields as PTZ, yet a separate alternative of the variant.
struct PTZUser {
    double pan = 0.0;
    double tilt = 0.0;
    double zoom = 0.0;
};

using CoordinateVariant = std::variant<Cartesian2D, Cartesian3D, Geographic, PTZ, PTZUser>;

} // namespace VXR::Coordinate
