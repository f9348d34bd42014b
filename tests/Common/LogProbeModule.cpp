// A separately loaded module built like the plugin (hidden visibility), to show that its log
// statements read the settings the host library holds.
#include "Common/Log/Log.hpp"

namespace VXR::ImagePipeline::Probe {
void Write(const char* message)
{
    Log(EnumLogLevel::Warning) << message << std::endl;
}
} // namespace VXR::ImagePipeline::Probe

extern "C" VXR_EXPORT void LogProbeWrite(const char* message)
{
    VXR::ImagePipeline::Probe::Write(message);
}
