#pragma once

// What the interposed libc entry points hand over to. Each check used on the path of calls
// that do not concern a simulated device takes no lock and allocates nothing.

#include "SimDriver/SymbolCounters.hpp"

#include <cstddef>
#include <ctime>
#include <optional>
#include <sys/types.h>

namespace SimDriver::Detail {

void Count(Symbol symbol) noexcept;

// The camera driver behind /dev/cam0. Results and errno as libc's calls give them.
bool IsCameraPath(const char* path) noexcept;
bool IsCameraDescriptor(int fd) noexcept;
bool HasCameraMappings() noexcept;
int CameraOpen(int flags) noexcept;
int CameraIoctl(int fd, unsigned long request, void* argument) noexcept;
void* CameraMmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) noexcept;
// Empty when the range is not a mapping of the device.
std::optional<int> CameraMunmap(void* address, std::size_t length) noexcept;
int CameraClose(int fd) noexcept;

// The data-cache driver behind /dev/datacache<N>. Results and errno as libc's calls give them.
bool IsDataCachePath(const char* path) noexcept;
bool IsDataCacheDescriptor(int fd) noexcept;
// Whether a data-cache path names a node the driver holds; locks, so only for such paths.
bool DataCacheNodeExists(const char* path) noexcept;
int DataCacheOpen(const char* path, int flags) noexcept;
int DataCacheIoctl(int fd, unsigned long request, void* argument) noexcept;
int DataCacheClose(int fd) noexcept;

// Recorded sleeps (only while Sleeps::IsRecording()).
int RecordNanosleep(const timespec* request, timespec* remaining) noexcept;
int RecordClockNanosleep(clockid_t clock, int flags, const timespec* request, timespec* remaining) noexcept;

} // namespace SimDriver::Detail
