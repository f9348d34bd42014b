#include "VXR/Core/PacketMemory.hpp"

#include <mutex>

#include <malloc.h>

namespace VXR::Core {

void KeepPacketMemory()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Both, since setting either ends the allocator's own adjustment of the other.
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    });
}

} // namespace VXR::Core
