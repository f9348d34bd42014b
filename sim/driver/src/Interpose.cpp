// The libc entry points through which callers reach a device. Calls that concern no simulated
// device go straight to the next definition (libc's), uncounted, without a lock or allocation.

#include "Interposed.hpp"
#include "Libc.hpp"
#include "MarkerStatus.hpp"
#include "SimDriver/Sleeps.hpp"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Fortified entries; without _FORTIFY_SOURCE the headers do not declare them.
extern "C" {
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags);
int __openat64_2(int dirfd, const char* path, int flags);
// The file status entries of binaries built against older libc.
int __xstat(int version, const char* path, struct stat* buf) noexcept;
int __xstat64(int version, const char* path, struct stat64* buf) noexcept;
int __lxstat(int version, const char* path, struct stat* buf) noexcept;
int __lxstat64(int version, const char* path, struct stat64* buf) noexcept;
int __fxstatat(int version, int dirfd, const char* path, struct stat* buf, int flags) noexcept;
int __fxstatat64(int version, int dirfd, const char* path, struct stat64* buf, int flags) noexcept;
}

namespace {

using SimDriver::Symbol;
namespace Detail = SimDriver::Detail;

using OpenFunction = int (*)(const char*, int, ...);
using OpenAtFunction = int (*)(int, const char*, int, ...);
using Open2Function = int (*)(const char*, int);
using OpenAt2Function = int (*)(int, const char*, int);
using IoctlFunction = int (*)(int, unsigned long, ...);
using MmapFunction = void* (*)(void*, std::size_t, int, int, int, off_t);
using MunmapFunction = int (*)(void*, std::size_t);
using CloseFunction = int (*)(int);
using NanosleepFunction = int (*)(const timespec*, timespec*);
using ClockNanosleepFunction = int (*)(clockid_t, int, const timespec*, timespec*);

// The slots are constant-initialised to null, so an entry point called before any constructor of
// this library has run still finds a valid slot and looks its function up itself. An entry and the
// `Libc` wrapper for the same call share one slot, as `ioctl` and `Libc::Ioctl` do with `g_ioctl`.
constinit std::atomic<OpenFunction> g_open{nullptr};
constinit std::atomic<OpenFunction> g_open64{nullptr};
constinit std::atomic<OpenAtFunction> g_openat{nullptr};
constinit std::atomic<OpenAtFunction> g_openat64{nullptr};
constinit std::atomic<Open2Function> g_open2{nullptr};
constinit std::atomic<Open2Function> g_open64_2{nullptr};
constinit std::atomic<OpenAt2Function> g_openat2{nullptr};
constinit std::atomic<OpenAt2Function> g_openat64_2{nullptr};
constinit std::atomic<IoctlFunction> g_ioctl{nullptr};
constinit std::atomic<MmapFunction> g_mmap{nullptr};
constinit std::atomic<MmapFunction> g_mmap64{nullptr};
constinit std::atomic<MunmapFunction> g_munmap{nullptr};
constinit std::atomic<CloseFunction> g_close{nullptr};
constinit std::atomic<NanosleepFunction> g_nanosleep{nullptr};
using StatFunction = int (*)(const char*, struct stat*);
using Stat64Function = int (*)(const char*, struct stat64*);
using StatAtFunction = int (*)(int, const char*, struct stat*, int);
using StatAt64Function = int (*)(int, const char*, struct stat64*, int);
using StatxFunction = int (*)(int, const char*, int, unsigned int, struct statx*);
using XstatFunction = int (*)(int, const char*, struct stat*);
using Xstat64Function = int (*)(int, const char*, struct stat64*);
using FxstatatFunction = int (*)(int, int, const char*, struct stat*, int);
using Fxstatat64Function = int (*)(int, int, const char*, struct stat64*, int);
constinit std::atomic<StatFunction> g_stat{nullptr};
constinit std::atomic<Stat64Function> g_stat64{nullptr};
constinit std::atomic<StatFunction> g_lstat{nullptr};
constinit std::atomic<Stat64Function> g_lstat64{nullptr};
constinit std::atomic<StatAtFunction> g_fstatat{nullptr};
constinit std::atomic<StatAt64Function> g_fstatat64{nullptr};
constinit std::atomic<StatxFunction> g_statx{nullptr};
constinit std::atomic<XstatFunction> g_xstat{nullptr};
constinit std::atomic<Xstat64Function> g_xstat64{nullptr};
constinit std::atomic<XstatFunction> g_lxstat{nullptr};
constinit std::atomic<Xstat64Function> g_lxstat64{nullptr};
constinit std::atomic<FxstatatFunction> g_fxstatat{nullptr};
constinit std::atomic<Fxstatat64Function> g_fxstatat64{nullptr};
constinit std::atomic<ClockNanosleepFunction> g_clockNanosleep{nullptr};

// Looked up on first use: a racing second lookup finds the same address.
template <typename Function>
Function Next(std::atomic<Function>& slot, const char* name) noexcept
{
    // The acquire load pairs with the release store below. Two threads that both read null both
    // call `dlsym` and store the same address, so no lock is needed.
    Function function = slot.load(std::memory_order_acquire);
    if (function == nullptr) {
        // `RTLD_NEXT` searches the objects after this one in the lookup order. A default lookup
        // could return the entry point defined here, and passing a call on would then recurse
        // without end.
        function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
        slot.store(function, std::memory_order_release);
    }
    // A missing symbol stays null in the slot, so it is searched for again on each call. Setting
    // `errno` here lets callers simply return their failure value, -1 or `MAP_FAILED`, with
    // `ENOSYS` in place.
    if (function == nullptr) {
        errno = ENOSYS;
    }
    return function;
}

// Looked up as the library loads rather than inside a first call, which may run within another
// interposer's call (a sanitizer's), where the loader's lookup must not allocate. The
// errno a missing symbol leaves is put back.
[[gnu::constructor]] void LookUpEarly()
{
    // Some of these symbols may be absent from the libc in use, and `Next` then sets `ENOSYS`. A
    // program should not start with an `errno` left over from that, hence the save here and the
    // restore at the end.
    const int saved = errno;
    // A new slot belongs in this list too. Without its line the entry still works, but its first
    // lookup happens inside a caller's call.
    Next(g_clockNanosleep, "clock_nanosleep");
    Next(g_close, "close");
    Next(g_fstatat, "fstatat");
    Next(g_fstatat64, "fstatat64");
    Next(g_fxstatat, "__fxstatat");
    Next(g_fxstatat64, "__fxstatat64");
    Next(g_ioctl, "ioctl");
    Next(g_lstat, "lstat");
    Next(g_lstat64, "lstat64");
    Next(g_lxstat, "__lxstat");
    Next(g_lxstat64, "__lxstat64");
    Next(g_mmap, "mmap");
    Next(g_mmap64, "mmap64");
    Next(g_munmap, "munmap");
    Next(g_nanosleep, "nanosleep");
    Next(g_open, "open");
    Next(g_open2, "__open_2");
    Next(g_open64, "open64");
    Next(g_open64_2, "__open64_2");
    Next(g_openat, "openat");
    Next(g_openat2, "__openat_2");
    Next(g_openat64, "openat64");
    Next(g_openat64_2, "__openat64_2");
    Next(g_stat, "stat");
    Next(g_stat64, "stat64");
    Next(g_statx, "statx");
    Next(g_xstat, "__xstat");
    Next(g_xstat64, "__xstat64");
    errno = saved;
}

constexpr bool NeedsMode(int flags)
{
    // `O_TMPFILE` contains the bit of `O_DIRECTORY`, so it has to be compared as a whole. A plain
    // non-zero test would also match `open(path, O_DIRECTORY)` and read a mode argument that the
    // caller never passed.
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// Serves a device path, else passes the entry's whole argument list on to the next definition.
template <typename Function, typename... Arguments>
int ServeOrPassOpen(Symbol symbol, std::atomic<Function>& slot, const char* name, const char* path, int flags,
    Arguments... arguments)
{
    // `path` and `flags` are given separately from `arguments` because their position differs
    // between entries: `openat` has `dirfd` in front, `open` does not. A served path is judged by
    // `path` alone, and neither `dirfd` nor the mode reaches the driver.
    if (Detail::IsCameraPath(path)) {
        Detail::Count(symbol);
        return Detail::CameraOpen(flags);
    }
    if (Detail::IsDataCachePath(path)) {
        Detail::Count(symbol);
        return Detail::DataCacheOpen(path, flags);
    }
    // Reached only for paths that no simulated driver claims, so the symbol is not counted.
    // `arguments` goes on in the entry's own order, for example `dirfd, path, flags, mode` for
    // `openat`.
    const auto next = Next(slot, name);
    return next != nullptr ? next(arguments...) : -1;
}

// The mode argument exists only with these flags; va_start must run in the variadic entry itself.
#define VXRSIM_READ_MODE(flags, mode)                                                                              \
    mode_t mode = 0;                                                                                               \
    if (NeedsMode(flags)) {                                                                                        \
        va_list modeArgument;                                                                                      \
        va_start(modeArgument, flags);                                                                             \
        (mode) = va_arg(modeArgument, mode_t);                                                                     \
        va_end(modeArgument);                                                                                      \
    }

// Shared by `mmap` and `mmap64`, which differ only in the symbol counted and the definition passed
// on to. An anonymous mapping normally comes with descriptor -1, which cannot be a device's, so it
// goes straight on.
void* ServeMmap(Symbol symbol, std::atomic<MmapFunction>& slot, const char* name, void* address, std::size_t length,
    int protection, int flags, int fd, off_t offset)
{
    if (Detail::IsCameraDescriptor(fd)) {
        Detail::Count(symbol);
        return Detail::CameraMmap(address, length, protection, flags, fd, offset);
    }
    const auto next = Next(slot, name);
    // A failed `mmap` is reported as `MAP_FAILED`, not null. Returning null for a missing symbol
    // would look like a successful mapping at address 0 to callers that compare against
    // `MAP_FAILED`.
    return next != nullptr ? next(address, length, protection, flags, fd, offset) : MAP_FAILED;
}

// A marker that is there: a plain regular file or a directory, readable by all; a device node.
mode_t ModeOf(Detail::MarkerFile file)
{
    // The device case leaves the switch and shares the final return, so the function returns a
    // value on every path. With no `default` label, a compiler can still warn when a new
    // `MarkerFile` value is not handled.
    switch (file) {
    case Detail::MarkerFile::Regular:
        return S_IFREG | 0755;
    case Detail::MarkerFile::Directory:
        return S_IFDIR | 0755;
    case Detail::MarkerFile::CharacterDevice:
        break;
    }
    return S_IFCHR | 0660;
}

// Serves both `struct stat` and `struct stat64`, which share these member names; `struct statx`
// has its own names and therefore its own overload.
template <typename TStat>
void Fill(TStat* buf, Detail::MarkerFile file)
{
    // Clearing first means that every field not set below, such as size, times, owner and inode,
    // reads as zero instead of whatever the caller's buffer held.
    std::memset(buf, 0, sizeof(*buf));
    buf->st_mode = ModeOf(file);
    buf->st_nlink = 1;
}

void Fill(struct statx* buf, Detail::MarkerFile file)
{
    std::memset(buf, 0, sizeof(*buf));
    // `stx_mask` tells the caller which fields hold real values. Only type, mode and link count
    // are announced, whatever mask the caller asked for, so a field filled in later needs its bit
    // added here.
    buf->stx_mask = STATX_TYPE | STATX_MODE | STATX_NLINK;
    buf->stx_mode = static_cast<std::uint16_t>(ModeOf(file));
    buf->stx_nlink = 1;
}

// Serves a marker path, else passes the entry's whole argument list on to the next definition.
template <typename Function, typename TStat, typename... Arguments>
int ServeOrPassStat(Symbol symbol, std::atomic<Function>& slot, const char* name, const char* path, TStat* buf,
    Arguments... arguments) noexcept
{
    Detail::MarkerFile file{};
    // The data-cache check comes first and only looks at the path. The lookup of the node takes
    // the driver's lock, so it is kept to paths that already have the right form.
    if (Detail::IsDataCachePath(path)) {
        Detail::Count(symbol);
        // A well-formed path whose node the driver does not hold is answered with `ENOENT` here.
        // It is not passed on, so a real device node of the same name on the host cannot show
        // through.
        if (!Detail::DataCacheNodeExists(path)) {
            errno = ENOENT;
            return -1;
        }
        if (buf != nullptr) {
            Fill(buf, Detail::MarkerFile::CharacterDevice);
        }
        return 0;
    }
    // An empty result means that the path is no marker. A result of 0 or -1 is final and counted,
    // and on -1 `MarkerStatus` has already set `errno`, so nothing may change it before the
    // return.
    if (const auto result = Detail::MarkerStatus(path, file)) {
        Detail::Count(symbol);
        // `file` is set only when the result is 0, and the buffer is written only then. On failure
        // the caller's buffer keeps its contents.
        if (*result == 0 && buf != nullptr) {
            Fill(buf, file);
        }
        return *result;
    }
    const auto next = Next(slot, name);
    return next != nullptr ? next(arguments...) : -1;
}

} // namespace

namespace SimDriver::Detail::Libc {

// Goes past the interposed `ioctl` to the next definition, so a request made by the simulator
// itself is not offered to the drivers again. The interposed entry ends here too once neither
// driver claims the descriptor.
int Ioctl(int fd, unsigned long request, void* argument) noexcept
{
    const auto next = Next(g_ioctl, "ioctl");
    return next != nullptr ? next(fd, request, argument) : -1;
}

void* Mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) noexcept
{
    const auto next = Next(g_mmap, "mmap");
    return next != nullptr ? next(address, length, protection, flags, fd, offset) : MAP_FAILED;
}

int Munmap(void* address, std::size_t length) noexcept
{
    const auto next = Next(g_munmap, "munmap");
    return next != nullptr ? next(address, length) : -1;
}

// `OpenMarkedEventfd` closes through this when a descriptor cannot be marked. The interposed
// `close` would look the number up among the device descriptors first.
int Close(int fd) noexcept
{
    const auto next = Next(g_close, "close");
    return next != nullptr ? next(fd) : -1;
}

} // namespace SimDriver::Detail::Libc

extern "C" {

int open(const char* path, int flags, ...)
{
    // The macro declares `mode` in this scope and leaves it 0 when the flags need none. It is
    // passed on in either case; the next `open` reads it only under flags that call for it, so the
    // extra argument does no harm.
    VXRSIM_READ_MODE(flags, mode)
    return ServeOrPassOpen(Symbol::open, g_open, "open", path, flags, path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    VXRSIM_READ_MODE(flags, mode)
    return ServeOrPassOpen(Symbol::open64, g_open64, "open64", path, flags, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...)
{
    // `flags` is the last named parameter here as in `open`, which `va_start` requires, so the
    // same macro works although `dirfd` comes first.
    VXRSIM_READ_MODE(flags, mode)
    return ServeOrPassOpen(Symbol::openat, g_openat, "openat", path, flags, dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    VXRSIM_READ_MODE(flags, mode)
    return ServeOrPassOpen(Symbol::openat64, g_openat64, "openat64", path, flags, dirfd, path, flags, mode);
}

int __open_2(const char* path, int flags)
{
    // The fortified entries take no mode, so there is nothing variadic to read. A call passed on
    // goes to libc's own fortified entry and not to plain `open`, which keeps libc's check for
    // flags that would need a mode.
    return ServeOrPassOpen(Symbol::open_2, g_open2, "__open_2", path, flags, path, flags);
}

int __open64_2(const char* path, int flags)
{
    return ServeOrPassOpen(Symbol::open64_2, g_open64_2, "__open64_2", path, flags, path, flags);
}

int __openat_2(int dirfd, const char* path, int flags)
{
    return ServeOrPassOpen(Symbol::openat_2, g_openat2, "__openat_2", path, flags, dirfd, path, flags);
}

int __openat64_2(int dirfd, const char* path, int flags)
{
    return ServeOrPassOpen(Symbol::openat64_2, g_openat64_2, "__openat64_2", path, flags, dirfd, path, flags);
}

int ioctl(int fd, unsigned long request, ...) noexcept
{
    // Every request takes at most one argument, passed the way a pointer is.
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    // Both checks are lock-free lookups by descriptor number, made on every `ioctl` of the
    // process. Only a match is counted and handed to a driver, together with the untyped argument
    // pointer.
    if (Detail::IsCameraDescriptor(fd)) {
        Detail::Count(Symbol::ioctl);
        return Detail::CameraIoctl(fd, request, argument);
    }
    if (Detail::IsDataCacheDescriptor(fd)) {
        Detail::Count(Symbol::ioctl);
        return Detail::DataCacheIoctl(fd, request, argument);
    }
    return Detail::Libc::Ioctl(fd, request, argument);
}

void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) noexcept
{
    return ServeMmap(Symbol::mmap, g_mmap, "mmap", address, length, protection, flags, fd, offset);
}

void* mmap64(void* address, std::size_t length, int protection, int flags, int fd, off64_t offset) noexcept
{
    // The offset arrives as `off64_t` and is converted to the `off_t` of the shared helper; on
    // 64-bit Linux both have 64 bits.
    return ServeMmap(Symbol::mmap64, g_mmap64, "mmap64", address, length, protection, flags, fd, offset);
}

int munmap(void* address, std::size_t length) noexcept
{
    // An unmapping carries no descriptor, so only the address range can tell whose it is. The
    // cheap question comes first, which spares ordinary calls the range lookup while the device
    // has no mapping at all.
    if (Detail::HasCameraMappings()) {
        // An empty result means that the range is not the device's, and the call falls through to
        // libc uncounted. A result of -1 is a real answer and is returned as it is.
        if (const auto result = Detail::CameraMunmap(address, length)) {
            Detail::Count(Symbol::munmap);
            return *result;
        }
    }
    return Detail::Libc::Munmap(address, length);
}

int close(int fd)
{
    // The descriptor has to be recognised before it is closed. Handing it straight to libc would
    // free the number while the driver still counted it as its own.
    if (Detail::IsCameraDescriptor(fd)) {
        Detail::Count(Symbol::close);
        return Detail::CameraClose(fd);
    }
    if (Detail::IsDataCacheDescriptor(fd)) {
        Detail::Count(Symbol::close);
        return Detail::DataCacheClose(fd);
    }
    return Detail::Libc::Close(fd);
}

int nanosleep(const timespec* request, timespec* remaining)
{
    // Sleeps name no device, so while recording is on every call is taken over, whichever thread
    // or library makes it. Otherwise the call goes on uncounted.
    if (SimDriver::Sleeps::IsRecording()) {
        Detail::Count(Symbol::nanosleep);
        return Detail::RecordNanosleep(request, remaining);
    }
    const auto next = Next(g_nanosleep, "nanosleep");
    return next != nullptr ? next(request, remaining) : -1;
}

int clock_nanosleep(clockid_t clock, int flags, const timespec* request, timespec* remaining)
{
    if (SimDriver::Sleeps::IsRecording()) {
        Detail::Count(Symbol::clock_nanosleep);
        return Detail::RecordClockNanosleep(clock, flags, request, remaining);
    }
    const auto next = Next(g_clockNanosleep, "clock_nanosleep");
    // Unlike `nanosleep`, this function returns the error number itself and does not report
    // through `errno`. A missing symbol therefore gives `ENOSYS` and not -1.
    return next != nullptr ? next(clock, flags, request, remaining) : ENOSYS;
}

int stat(const char* path, struct stat* buf) noexcept
{
    // `path` and `buf` appear twice on purpose: the first pair is what the helper inspects and
    // fills, the second is the argument list passed on unchanged.
    return ServeOrPassStat(Symbol::stat, g_stat, "stat", path, buf, path, buf);
}

int stat64(const char* path, struct stat64* buf) noexcept
{
    return ServeOrPassStat(Symbol::stat64, g_stat64, "stat64", path, buf, path, buf);
}

int lstat(const char* path, struct stat* buf) noexcept
{
    return ServeOrPassStat(Symbol::lstat, g_lstat, "lstat", path, buf, path, buf);
}

int lstat64(const char* path, struct stat64* buf) noexcept
{
    return ServeOrPassStat(Symbol::lstat64, g_lstat64, "lstat64", path, buf, path, buf);
}

int fstatat(int dirfd, const char* path, struct stat* buf, int flags) noexcept
{
    return ServeOrPassStat(Symbol::fstatat, g_fstatat, "fstatat", path, buf, dirfd, path, buf, flags);
}

int fstatat64(int dirfd, const char* path, struct stat64* buf, int flags) noexcept
{
    return ServeOrPassStat(Symbol::fstatat64, g_fstatat64, "fstatat64", path, buf, dirfd, path, buf, flags);
}

int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* buf) noexcept
{
    // In `statx` the buffer comes last, after flags and mask, so the list passed on has a
    // different order from the pair the helper inspects. `buf` selects the `struct statx` overload
    // of `Fill`.
    return ServeOrPassStat(Symbol::statx, g_statx, "statx", path, buf, dirfd, path, flags, mask, buf);
}

int __xstat(int version, const char* path, struct stat* buf) noexcept
{
    // `version` only matters to the next definition. A served path is filled in the `struct stat`
    // layout this library was built with, whatever version was asked for.
    return ServeOrPassStat(Symbol::xstat, g_xstat, "__xstat", path, buf, version, path, buf);
}

int __xstat64(int version, const char* path, struct stat64* buf) noexcept
{
    return ServeOrPassStat(Symbol::xstat64, g_xstat64, "__xstat64", path, buf, version, path, buf);
}

int __lxstat(int version, const char* path, struct stat* buf) noexcept
{
    return ServeOrPassStat(Symbol::lxstat, g_lxstat, "__lxstat", path, buf, version, path, buf);
}

int __lxstat64(int version, const char* path, struct stat64* buf) noexcept
{
    return ServeOrPassStat(Symbol::lxstat64, g_lxstat64, "__lxstat64", path, buf, version, path, buf);
}

int __fxstatat(int version, int dirfd, const char* path, struct stat* buf, int flags) noexcept
{
    return ServeOrPassStat(Symbol::fxstatat, g_fxstatat, "__fxstatat", path, buf, version, dirfd, path, buf, flags);
}

int __fxstatat64(int version, int dirfd, const char* path, struct stat64* buf, int flags) noexcept
{
    return ServeOrPassStat(
        Symbol::fxstatat64, g_fxstatat64, "__fxstatat64", path, buf, version, dirfd, path, buf, flags);
}

} // extern "C"
