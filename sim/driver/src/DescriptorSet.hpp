#pragma once

// Which descriptor numbers a simulated device handed out, readable without a lock from any
// interposed call.

#include "Libc.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <sys/eventfd.h>

namespace SimDriver::Detail {

class DescriptorSet {
public:
    // Descriptors from this number on cannot be marked; opening the device fails there.
    static constexpr int kCapacity = 1 << 16;

    constexpr DescriptorSet() = default;

    bool Contains(int fd) const noexcept
    {
        if (fd < 0 || fd >= kCapacity) {
            return false;
        }
        return (words_[Word(fd)].load(std::memory_order_acquire) & Bit(fd)) != 0;
    }

    bool Insert(int fd) noexcept
    {
        if (fd < 0 || fd >= kCapacity) {
            return false;
        }
        words_[Word(fd)].fetch_or(Bit(fd), std::memory_order_release);
        return true;
    }

    void Erase(int fd) noexcept
    {
        if (fd >= 0 && fd < kCapacity) {
            words_[Word(fd)].fetch_and(~Bit(fd), std::memory_order_release);
        }
    }

private:
    static constexpr std::size_t Word(int fd) noexcept { return static_cast<std::size_t>(fd) / 64; }
    static constexpr std::uint64_t Bit(int fd) noexcept { return std::uint64_t{1} << (static_cast<unsigned>(fd) % 64); }

    std::array<std::atomic<std::uint64_t>, kCapacity / 64> words_{};
};

// A fresh eventfd for a device's descriptor, marked in `set`; -1 with `error` set when either
// step fails (nothing is left open then).
inline int OpenMarkedEventfd(DescriptorSet& set, int eventfdFlags, int& error) noexcept
{
    const int fd = eventfd(0, eventfdFlags);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (!set.Insert(fd)) {
        Libc::Close(fd);
        error = EMFILE;
        return -1;
    }
    return fd;
}

} // namespace SimDriver::Detail
