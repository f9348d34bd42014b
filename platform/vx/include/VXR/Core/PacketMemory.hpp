#pragma once

#include "VXR/Export.hpp"

namespace VXR::Core {

// Transform data packets and records are megabytes each and come and go at the camera's pace.
// Handing their memory back to the kernel at every release, and faulting it in again for the
// next one, costs more than copying them: a host process keeps freed memory of up to 32 MiB a
// block for reuse, and returns it to the kernel once more than 64 MiB lie free. Once per process.
VXR_EXPORT void KeepPacketMemory();

} // namespace VXR::Core
