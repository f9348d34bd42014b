/*
 * Prints a log level as its upper-case name.
 */
#include "VXR/EnumLogLevel.hpp"

namespace VXR {

std::ostream& operator<<(std::ostream& os, EnumLogLevel level)
{
    switch (level) {
    case EnumLogLevel::Debug: return os << "DEBUG";
    case EnumLogLevel::Verbose: return os << "VERBOSE";
    case EnumLogLevel::Info: return os << "INFO";
    case EnumLogLevel::Warning: return os << "WARNING";
    case EnumLogLevel::Error: return os << "ERROR";
    }
    // Reached for values that match no enumerator: a level cast from 200 prints LEVEL200.
    return os << "LEVEL" + std::to_string(static_cast<unsigned>(level));
}

} // namespace VXR
