#pragma once

// Replaces the global allocation functions of the one test program whose file includes this:
// every allocation is first told to OnAllocation, which that program defines.

#include <cstddef>
#include <cstdlib>
#include <new>

void OnAllocation(std::size_t size);

namespace VXR::Testing::Detail {

inline void* Allocate(std::size_t size)
{
    OnAllocation(size);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

} // namespace VXR::Testing::Detail

void* operator new(std::size_t size)
{
    return VXR::Testing::Detail::Allocate(size);
}
void* operator new[](std::size_t size)
{
    return VXR::Testing::Detail::Allocate(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
