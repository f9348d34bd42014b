#pragma once

#include "VXR/Export.hpp"

#include <cstdint>
#include <ostream>

namespace VXR {

enum class EnumLogLevel : std::uint8_t {
    Debug = 0,
    Verbose = 1,
    Info = 2,
    Warning = 3,
    Error = 4,
};

// Writes the level's name ("DEBUG", "VERBOSE", "INFO", "WARNING", "ERROR") in one insertion,
// so a field width set on the stream applies to the whole name.
VXR_EXPORT std::ostream& operator<<(std::ostream& os, EnumLogLevel level);

} // namespace VXR
