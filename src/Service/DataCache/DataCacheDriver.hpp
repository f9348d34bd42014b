#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace VXR::ImagePipeline::Service::DataCache {

// The data-cache driver's requests on an open descriptor of "/dev/datacache<N>".
inline constexpr unsigned long kRegister = 0x801C2B00;
inline constexpr unsigned long kUnregister = 0x80042B01;
inline constexpr unsigned long kReadLast = 0x80202B03;

inline constexpr std::size_t kMaxNameBytes = 20;

// Names, the NUL included, fill at most kMaxNameBytes; the caller checks before asking.
struct RegisterRecord {
    char name[kMaxNameBytes] = {};
    std::uint32_t one = 1;
    std::uint32_t zero = 0;
};
static_assert(sizeof(RegisterRecord) == 28);

struct ReadLastRecord {
    std::uint32_t id = 0;
    std::uint32_t one = 1;
    std::uint64_t destination = 0;
    std::uint64_t result[2] = {};
};
static_assert(sizeof(ReadLastRecord) == 32);

// The descriptor's node path for a space index.
std::string DevicePath(std::uint16_t spaceIndex);

// Each throws what SystemCall::IOCTL throws for a refused request.
std::uint32_t Register(int fd, std::string_view name);
void Unregister(int fd, std::uint32_t id);
// Writes the cache's newest record into `record`, which must hold one record of the cache.
// False when the driver had none (both result fields left zero).
bool ReadLast(int fd, std::uint32_t id, std::span<std::byte> record);

} // namespace VXR::ImagePipeline::Service::DataCache
