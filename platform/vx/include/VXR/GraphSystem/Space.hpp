#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace VXR {

using SpaceIndex = std::uint16_t;

// The coordinate spaces an image passes through, from the sensor to the encoded stream.
enum class EnumSpace : std::uint16_t {
    SENSOR = 0,
    VIP1_VCA = 1,
    MASK = 2,
    YUV = 3,
    DEST_OVERLAY = 4,
    ENCODED = 5,
};

// The graph node name of a space ("sensor", "vip1_vca", ...); empty for a value out of range.
std::string_view GetSpaceName(EnumSpace space);
std::optional<EnumSpace> ParseSpaceName(std::string_view name);

struct Space {
    constexpr Space(EnumSpace space, SpaceIndex spaceIndex) : enumSpace(space), index(spaceIndex) {}

    EnumSpace enumSpace;
    SpaceIndex index;

    friend bool operator==(const Space&, const Space&) = default;
};

} // namespace VXR
