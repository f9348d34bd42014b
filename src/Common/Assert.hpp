#pragma once

#include "Common/Exception/Base.hpp"

#include <string>

namespace VXR {

// A failed internal check: throws VXR::Exception::Base with "ASSERT: " before the message.
inline void Assert(bool condition, const std::string& message)
{
    if (!condition) {
        throw Exception::Base("ASSERT: " + message);
    }
}

} // namespace VXR
