#pragma once

// Which interposed libc entry points the simulated devices were reached through. Only calls
// that concern a simulated device (its path, its descriptor, one of its mappings or one of its
// marker files) count;
// everything else passes straight through to libc uncounted.

#include <cstdint>

namespace SimDriver {

enum class Symbol {
    open,
    open64,
    openat,
    openat64,
    open_2,     // __open_2
    open64_2,   // __open64_2
    openat_2,   // __openat_2
    openat64_2, // __openat64_2
    ioctl,
    mmap,
    mmap64,
    munmap,
    close,
    nanosleep,       // counted while sleeps are recorded
    clock_nanosleep, // counted while sleeps are recorded
    stat,            // file status calls: counted for the marker paths
    stat64,
    lstat,
    lstat64,
    fstatat,
    fstatat64,
    statx,
    xstat,      // __xstat
    xstat64,    // __xstat64
    lxstat,     // __lxstat
    lxstat64,   // __lxstat64
    fxstatat,   // __fxstatat
    fxstatat64, // __fxstatat64
    Count
};

const char* SymbolName(Symbol symbol);

class SymbolCounters {
public:
    static std::uint64_t Get(Symbol symbol);
    static void Reset();
};

} // namespace SimDriver
