/*
 * Derives a coordinate's type id and name from the index of the alternative its variant holds.
 */
#include "VXR/Core/CoordinateHelper.hpp"

#include <array>

namespace VXR::Core {

namespace {
// Looked up by variant index, so the order must match the alternatives of CoordinateVariant; an
// alternative added without a name here would yield an empty one.
constexpr std::array<std::string_view, std::variant_size_v<Coordinate::CoordinateVariant>> kNames = {
    "Cartesian2D", "Cartesian3D", "Geographic", "PTZ", "PTZUser",
};
} // namespace

std::uint8_t CoordinateHelper::GetCoordinateTypeID(const Coordinate::CoordinateVariant& coordinate)
{
    return static_cast<std::uint8_t>(coordinate.index());
}

std::string_view CoordinateHelper::GetCoordinateTypeName(const Coordinate::CoordinateVariant& coordinate)
{
    return kNames.at(coordinate.index());
}

} // namespace VXR::Core
