#include "SimDriver/SymbolCounters.hpp"

#include "Interposed.hpp"

#include <array>
#include <atomic>
#include <cstddef>

namespace SimDriver {
namespace {

constexpr auto kSymbols = static_cast<std::size_t>(Symbol::Count);

// Constant-initialised: interposed calls may arrive before any constructor of this library ran.
constinit std::array<std::atomic<std::uint64_t>, kSymbols> g_counts{};

constexpr std::array<const char*, kSymbols> kNames = {
    "open", "open64", "openat", "openat64", "__open_2", "__open64_2", "__openat_2", "__openat64_2",
    "ioctl", "mmap", "mmap64", "munmap", "close", "nanosleep", "clock_nanosleep", "stat", "stat64", "lstat",
    "lstat64", "fstatat", "fstatat64", "statx", "__xstat", "__xstat64", "__lxstat", "__lxstat64", "__fxstatat",
    "__fxstatat64",
};

std::size_t IndexOf(Symbol symbol)
{
    return static_cast<std::size_t>(symbol);
}

} // namespace

const char* SymbolName(Symbol symbol)
{
    return IndexOf(symbol) < kSymbols ? kNames[IndexOf(symbol)] : "unknown";
}

std::uint64_t SymbolCounters::Get(Symbol symbol)
{
    return IndexOf(symbol) < kSymbols ? g_counts[IndexOf(symbol)].load(std::memory_order_relaxed) : 0;
}

void SymbolCounters::Reset()
{
    for (auto& count : g_counts) {
        count.store(0, std::memory_order_relaxed);
    }
}

void Detail::Count(Symbol symbol) noexcept
{
    if (IndexOf(symbol) < kSymbols) {
        g_counts[IndexOf(symbol)].fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace SimDriver
