/*
 * Keeps the pretended file status of a fixed list of paths and answers status calls about them.
 * The setters turn a path into an index and store one integer in `g_states`, and `MarkerStatus`
 * turns that integer back into a result, an `errno` or a kind of file. That array of atomics is
 * the only state shared between them, so tests may change a marker while other threads ask for it.
 */
#include "SimDriver/MarkerFiles.hpp"

#include "MarkerStatus.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace SimDriver {
namespace {

constexpr std::array<const char*, 4> kPaths = {
    "/usr/bin/echoplotd",
    "/usr/bin/portavox",
    "/usr/bin/circlecut",
    "/usr/html/ovrin-cgi/motion/bounds.cgi",
};

// Per marker: 0 missing, -1 regular file, -2 directory, else the error number. Atomic and constant-initialised:
// file status calls may arrive from any thread, before any constructor of this library ran.
constinit std::array<std::atomic<int>, kPaths.size()> g_states{};

// Negative, so that they cannot collide with an error number: `SetError` accepts only positive
// values, and 0 is taken by "missing".
constexpr int kRegularFile = -1;
constexpr int kDirectory = -2;

std::size_t IndexOf(const std::string& path)
{
    for (std::size_t i = 0; i < kPaths.size(); ++i) {
        if (path == kPaths[i]) {
            return i;
        }
    }
    throw std::invalid_argument("not a marker path of the simulated device: " + path);
}

} // namespace

const std::vector<std::string>& MarkerFiles::Paths()
{
    static const std::vector<std::string> paths(kPaths.begin(), kPaths.end());
    return paths;
}

void MarkerFiles::SetRegularFile(const std::string& path)
{
    g_states[IndexOf(path)] = kRegularFile;
}

void MarkerFiles::SetDirectory(const std::string& path)
{
    g_states[IndexOf(path)] = kDirectory;
}

void MarkerFiles::SetMissing(const std::string& path)
{
    g_states[IndexOf(path)] = 0;
}

void MarkerFiles::SetError(const std::string& path, int error)
{
    if (error <= 0) {
        throw std::invalid_argument("an error number is positive");
    }
    g_states[IndexOf(path)] = error;
}

void MarkerFiles::Reset()
{
    for (auto& state : g_states) {
        state = 0;
    }
}

std::optional<int> Detail::MarkerStatus(const char* path, MarkerFile& file) noexcept
{
    if (path == nullptr) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < kPaths.size(); ++i) {
        // The comparison is exact and resolves nothing, so `/usr/bin/../bin/portavox` is not a
        // marker path and goes on to libc.
        if (std::strcmp(path, kPaths[i]) != 0) {
            continue;
        }
        const int state = g_states[i].load();
        if (state == kRegularFile || state == kDirectory) {
            file = state == kRegularFile ? MarkerFile::Regular : MarkerFile::Directory;
            return 0;
        }
        // State 0 gives `ENOENT`; a state of 13 gives `errno` 13.
        errno = state == 0 ? ENOENT : state;
        return -1;
    }
    return std::nullopt;
}

} // namespace SimDriver
