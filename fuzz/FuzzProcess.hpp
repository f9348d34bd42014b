#pragma once

#include "Common/Log/Log.hpp"

#include <cstdio>
#include <cstdlib>

namespace VXR::Fuzz {

// Targets that hold a system bus connection never take the machine's own bus.
inline void RequirePrivateBus(const char* target)
{
    if (std::getenv("DBUS_SYSTEM_BUS_ADDRESS") == nullptr) {
        std::fprintf(stderr, "%s: run it under sim/dbus/with-private-bus\n", target);
        std::exit(2);
    }
}

// Every line is still made, so its formatting runs too; none is written unless VXR_FUZZ_LOG
// asks for them, to see what an input does.
inline void MakeLogLinesQuietly()
{
    Log::s_Enabled = std::getenv("VXR_FUZZ_LOG") != nullptr;
    Log::s_PrintLevel = EnumLogLevel::Debug;
}

} // namespace VXR::Fuzz
