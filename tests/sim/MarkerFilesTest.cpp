/*
 * Drives the simulated marker paths through the states a device can report and reads them back
 * with ordinary file calls. MarkerFiles holds a state per path, and std::filesystem and the libc
 * status functions must answer from it, while paths outside the list get the machine's own answer.
 * SymbolCounters records which libc entry served a marker. Both are process-wide state, so the
 * fixture resets them before a test body runs.
 */
#include "SimDriver/MarkerFiles.hpp"
#include "SimDriver/SymbolCounters.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using SimDriver::MarkerFiles;
using SimDriver::Symbol;
using SimDriver::SymbolCounters;

class MarkerFilesTest : public ::testing::Test {
protected:
    // Leftover counts from an earlier test would break the exact comparisons with 1 and 0 below.
    MarkerFilesTest()
    {
        MarkerFiles::Reset();
        SymbolCounters::Reset();
    }
    ~MarkerFilesTest() override { MarkerFiles::Reset(); }
};

TEST_F(MarkerFilesTest, MarkersAreWhatTheDeviceSaysNotWhatTheMachineHas)
{
    for (const auto& path : MarkerFiles::Paths()) {
        EXPECT_FALSE(std::filesystem::is_regular_file(path)) << path << ": missing until the device has it";
        MarkerFiles::SetRegularFile(path);
        EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
        MarkerFiles::SetDirectory(path);
        EXPECT_FALSE(std::filesystem::is_regular_file(path)) << path;
        EXPECT_TRUE(std::filesystem::is_directory(path)) << path;
        MarkerFiles::SetError(path, EACCES);
        // Without an error_code argument, is_regular_file throws for errors other than a missing
        // path, which just gives false.
        try {
            static_cast<void>(std::filesystem::is_regular_file(path));
            ADD_FAILURE() << path << ": no error";
        } catch (const std::filesystem::filesystem_error& e) {
            EXPECT_EQ(e.code(), std::error_code(EACCES, std::generic_category())) << path;
        }
        MarkerFiles::SetMissing(path);
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    }
    // A path outside Paths() is refused, not added to the list.
    EXPECT_THROW(MarkerFiles::SetRegularFile("/usr/bin/env"), std::invalid_argument);
}

TEST_F(MarkerFilesTest, EveryFileStatusEntryIsServedAndCounted)
{
    const std::string marker = MarkerFiles::Paths().front();
    MarkerFiles::SetRegularFile(marker);
    struct Case {
        Symbol symbol;
        std::function<int()> call;
    };
    struct stat info {};
    struct stat64 info64 {};
    struct statx extended {};
    const Case cases[] = {
        {Symbol::stat, [&] { return ::stat(marker.c_str(), &info); }},
        {Symbol::stat64, [&] { return ::stat64(marker.c_str(), &info64); }},
        {Symbol::lstat, [&] { return ::lstat(marker.c_str(), &info); }},
        {Symbol::lstat64, [&] { return ::lstat64(marker.c_str(), &info64); }},
        {Symbol::fstatat, [&] { return ::fstatat(AT_FDCWD, marker.c_str(), &info, 0); }},
        {Symbol::fstatat64, [&] { return ::fstatat64(AT_FDCWD, marker.c_str(), &info64, 0); }},
        {Symbol::statx, [&] { return ::statx(AT_FDCWD, marker.c_str(), 0, STATX_BASIC_STATS, &extended); }},
    };
    for (const auto& c : cases) {
        // The three buffers are shared by the cases. Zeroed again, they fail S_ISREG, so a
        // regular-file mode can come only from the call just made.
        info = {};
        info64 = {};
        extended = {};
        EXPECT_EQ(c.call(), 0) << SimDriver::SymbolName(c.symbol);
        EXPECT_TRUE(S_ISREG(info.st_mode) || S_ISREG(info64.st_mode) || S_ISREG(extended.stx_mode))
            << SimDriver::SymbolName(c.symbol);
        EXPECT_EQ(SymbolCounters::Get(c.symbol), 1U) << SimDriver::SymbolName(c.symbol);
    }

    // Anything else is the machine's, uncounted.
    SymbolCounters::Reset();
    // mkstemp writes the chosen name over the X characters, so this must be a writable array.
    char path[] = "/tmp/vxrsim-marker-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    std::remove(path);
    for (const auto& c : cases) {
        EXPECT_EQ(SymbolCounters::Get(c.symbol), 0U) << SimDriver::SymbolName(c.symbol);
    }
}

} // namespace
