#pragma once

// libc's own entry points behind the interposed ones. The simulator's own descriptor and
// mapping work goes through these, so it is neither counted nor served a second time.

#include <cstddef>
#include <sys/types.h>

namespace SimDriver::Detail::Libc {

int Ioctl(int fd, unsigned long request, void* argument) noexcept;
void* Mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) noexcept;
int Munmap(void* address, std::size_t length) noexcept;
int Close(int fd) noexcept;

} // namespace SimDriver::Detail::Libc
