#pragma once

#include "VXR/Coordinate/Coordinates.hpp"
#include "VXR/Export.hpp"

#include <cstdint>
#include <string_view>

namespace VXR::Core {

class VXR_EXPORT CoordinateHelper {
public:
    // The coordinate type a variant holds: its identifier and its name ("Cartesian2D", ...).
    static std::uint8_t GetCoordinateTypeID(const Coordinate::CoordinateVariant& coordinate);
    static std::string_view GetCoordinateTypeName(const Coordinate::CoordinateVariant& coordinate);
};

} // namespace VXR::Core
