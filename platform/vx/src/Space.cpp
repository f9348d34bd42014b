/*
 * Translates between spaces and their names through one table indexed by the enumerator's value.
 * Value 3 is "yuv" and "yuv" parses back to 3; a value past the table gives an empty name.
 */
#include "VXR/GraphSystem/Space.hpp"

#include <array>

namespace VXR {

namespace {
constexpr std::array<std::string_view, 6> kSpaceNames = {
    "sensor", "vip1_vca", "mask", "yuv", "dest_overlay", "encoded",
};
}

std::string_view GetSpaceName(EnumSpace space)
{
    const auto index = static_cast<std::size_t>(space);
    return index < kSpaceNames.size() ? kSpaceNames[index] : std::string_view{};
}

std::optional<EnumSpace> ParseSpaceName(std::string_view name)
{
    for (std::size_t i = 0; i < kSpaceNames.size(); ++i) {
        if (kSpaceNames[i] == name) {
            return static_cast<EnumSpace>(i);
        }
    }
    return std::nullopt;
}

} // namespace VXR
