// The log writer's settings exist once per process: here, in the host library, which every
// plugin links against.
#include "Common/Log/Log.hpp"

#include <cstdio>

namespace VXR {

bool Log::s_Enabled = true;
EnumLogLevel Log::s_PrintLevel = EnumLogLevel::Warning;
bool Log::s_TopNameEnabled = false;

Log::Setup::Setup()
{
    if (std::setvbuf(stdout, nullptr, _IONBF, 0) != 0) {
        Log(EnumLogLevel::Error) << "Error while setting up VXR::Log" << std::endl;
    }
}

Log::Setup Log::s_Setup;

} // namespace VXR
