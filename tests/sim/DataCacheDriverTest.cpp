#include "SimDriver/DataCacheDriver.hpp"
#include "SimDriver/SymbolCounters.hpp"

#include "datacache_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using namespace SimDriver;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr unsigned long kRegister = 0x801C2B00;
constexpr unsigned long kUnregister = 0x80042B01;
constexpr unsigned long kReadLast = 0x80202B03;

struct RegisterRecord {
    std::array<char, 20> name;
    std::uint32_t one;
    std::uint32_t zero;
};
static_assert(sizeof(RegisterRecord) == 28);

struct ReadLastRecord {
    std::uint32_t id;
    std::uint32_t one;
    std::uint64_t destination;
    std::uint64_t size;
    std::uint64_t sequence;
};
static_assert(sizeof(ReadLastRecord) == 32);

const std::string kNode0 = std::string(kDataCachePathPrefix) + "0";
const std::string kNode1 = std::string(kDataCachePathPrefix) + "1";

struct Outcome {
    int result;
    int error;
};

Outcome Request(int fd, unsigned long code, void* record)
{
    errno = 0;
    const int result = ::ioctl(fd, code, record);
    return {result, errno};
}

RegisterRecord NameRecord(const std::string& name)
{
    RegisterRecord record{};
    std::copy_n(name.begin(), std::min(name.size(), record.name.size()), record.name.begin());
    record.one = 1;
    return record;
}

Outcome Register(int fd, const std::string& name)
{
    auto record = NameRecord(name);
    return Request(fd, kRegister, &record);
}

Outcome Unregister(int fd, std::uint32_t id)
{
    return Request(fd, kUnregister, &id);
}

// A read-last request into `destination`; the result fields start non-zero so that clearing them shows.
struct ReadLast {
    Outcome outcome;
    std::uint64_t size;
    std::uint64_t sequence;
};

ReadLast Read(int fd, std::uint32_t id, void* destination)
{
    ReadLastRecord record{id, 1, reinterpret_cast<std::uintptr_t>(destination), 0xDEAD, 0xBEEF};
    const auto outcome = Request(fd, kReadLast, &record);
    return {outcome, record.size, record.sequence};
}

bool IsReadable(int fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) == 1 && (entry.revents & POLLIN) != 0;
}

std::vector<std::byte> Pattern(std::size_t length, unsigned seed)
{
    std::vector<std::byte> bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::byte>((i * 13 + seed) & 0xFF);
    }
    return bytes;
}

bool AnyFaultContains(const std::string& text)
{
    const auto faults = DataCacheDriver::Faults();
    return std::any_of(faults.begin(), faults.end(), [&](const std::string& f) { return f.find(text) != f.npos; });
}

class DataCacheDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DataCacheDriver::Reset();
        SymbolCounters::Reset();
    }

    void TearDown() override { DataCacheDriver::Reset(); }

    // Opened as the plugin does: read-only, then non-blocking through ioctl.
    static int Open(const std::string& path = kNode0)
    {
        const int fd = ::open(path.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0) << path;
        int on = 1;
        EXPECT_EQ(::ioctl(fd, FIONBIO, &on), 0);
        return fd;
    }

    static std::uint32_t Id(int fd, const std::string& name)
    {
        const auto outcome = Register(fd, name);
        EXPECT_GT(outcome.result, 0) << name << ": " << std::strerror(outcome.error);
        return static_cast<std::uint32_t>(outcome.result);
    }
};

TEST_F(DataCacheDriverTest, RegistrationServesTheNamesTheNodeHolds)
{
    DataCacheDriver::AddStandardCaches(0);
    DataCacheDriver::AddCache(0, "custom", 8);
    DataCacheDriver::AddNode(1);
    const int fd = Open();
    const int other = Open(kNode1);

    const struct {
        int fd;
        std::string name;
        int error; // 0: an id
    } cases[] = {
        {fd, "rotation", 0}, {fd, "eis", 0}, {fd, "bdc", 0}, {fd, "affine_transform", 0}, {fd, "custom", 0},
        {fd, "rotation", 0}, {fd, "Rotation", ENOENT}, {fd, "unknown", ENOENT}, {fd, "", ENOENT},
        {other, "rotation", ENOENT},
    };
    std::set<int> ids;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = Register(c.fd, c.name);
        if (c.error == 0) {
            EXPECT_GT(outcome.result, 0);
            EXPECT_TRUE(ids.insert(outcome.result).second) << "id " << outcome.result << " given twice";
        } else {
            EXPECT_EQ(outcome.result, -1);
            EXPECT_EQ(outcome.error, c.error);
        }
    }
    EXPECT_EQ(DataCacheDriver::OpenRegistrations(), 6U);
    EXPECT_EQ(DataCacheDriver::RegistrationAttempts(0, "rotation"), 2U);
    EXPECT_EQ(DataCacheDriver::RegistrationAttempts(0, "unknown"), 1U);
    EXPECT_EQ(DataCacheDriver::RegistrationAttempts(1, "rotation"), 1U);
    EXPECT_EQ(DataCacheDriver::RequestCount(DataCacheRequest::Register), std::size(cases));
    // Refused names are the driver's answer, not the caller's fault.
    EXPECT_THAT(DataCacheDriver::Faults(), IsEmpty());
    EXPECT_EQ(::close(other), 0);
    for (const int id : ids) {
        EXPECT_EQ(Unregister(fd, static_cast<std::uint32_t>(id)).result, 0);
    }
    EXPECT_EQ(::close(fd), 0);
}

TEST_F(DataCacheDriverTest, MissingCacheIsRefusedForTheGivenRegistrations)
{
    DataCacheDriver::AddStandardCaches(0);
    DataCacheDriver::SetMissing(0, "eis", 2);
    const int fd = Open();
    for (int i = 0; i < 2; ++i) {
        const auto outcome = Register(fd, "eis");
        EXPECT_EQ(outcome.result, -1);
        EXPECT_EQ(outcome.error, ENOENT);
    }
    // Only that cache is missing.
    const auto rotation = Id(fd, "rotation");
    const auto eis = Id(fd, "eis");
    EXPECT_EQ(DataCacheDriver::RegistrationAttempts(0, "eis"), 3U);
    EXPECT_EQ(Unregister(fd, rotation).result, 0);
    EXPECT_EQ(Unregister(fd, eis).result, 0);
    EXPECT_EQ(::close(fd), 0);
    EXPECT_THAT(DataCacheDriver::Faults(), IsEmpty());
}

TEST_F(DataCacheDriverTest, MalformedRegisterRecordsAreFaults)
{
    DataCacheDriver::AddStandardCaches(0);
    const int fd = Open();
    auto noNul = NameRecord("");
    noNul.name.fill('r');
    auto notOne = NameRecord("rotation");
    notOne.one = 0;
    auto notZero = NameRecord("rotation");
    notZero.zero = 1;
    const struct {
        RegisterRecord record;
        std::string fault;
    } cases[] = {
        {noNul, "name has no NUL"},
        {notOne, "with 0, 0 after the name"},
        {notZero, "with 1, 1 after the name"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.fault);
        const auto outcome = Request(fd, kRegister, &c.record);
        EXPECT_EQ(outcome.result, -1);
        EXPECT_EQ(outcome.error, EINVAL);
        EXPECT_TRUE(AnyFaultContains(c.fault));
    }
    EXPECT_EQ(DataCacheDriver::OpenRegistrations(), 0U);
    EXPECT_EQ(::close(fd), 0);
}

TEST_F(DataCacheDriverTest, ReadLastCopiesExactlyTheNewestRecord)
{
    DataCacheDriver::AddStandardCaches(0);
    DataCacheDriver::AddCache(0, "custom", 3);
    const int fd = Open();
    for (const std::string name : {"rotation", "eis", "bdc", "affine_transform", "custom"}) {
        SCOPED_TRACE(name);
        const auto size = name == "custom" ? 3 : *KnownRecordSize(name);
        const auto id = Id(fd, name);
        std::vector<std::byte> destination(size + 8, std::byte{0xA5});
        const auto untouched = destination;

        const auto empty = Read(fd, id, destination.data());
        EXPECT_EQ(empty.outcome.result, 0);
        EXPECT_EQ(empty.size, 0U);
        EXPECT_EQ(empty.sequence, 0U);
        EXPECT_EQ(destination, untouched);

        for (unsigned push = 1; push <= 2; ++push) {
            const auto record = Pattern(size, push);
            DataCacheDriver::PushRecord(0, name, record);
            const auto read = Read(fd, id, destination.data());
            EXPECT_EQ(read.outcome.result, 0);
            EXPECT_EQ(read.size, size);
            EXPECT_EQ(read.sequence, push);
            EXPECT_TRUE(std::equal(record.begin(), record.end(), destination.begin()));
            EXPECT_TRUE(std::equal(destination.begin() + static_cast<std::ptrdiff_t>(size), destination.end(),
                untouched.begin() + static_cast<std::ptrdiff_t>(size)));
        }
        EXPECT_EQ(Unregister(fd, id).result, 0);
    }
    EXPECT_EQ(::close(fd), 0);
    EXPECT_THAT(DataCacheDriver::Faults(), IsEmpty());
}

TEST_F(DataCacheDriverTest, TypedRecordsArriveAsTheirBytes)
{
    DataCacheDriver::AddStandardCaches(0);
    const int fd = Open();
    const auto id = Id(fd, "rotation");
    DataCacheDriver::PushRecord(0, "rotation", datacache_api_rotation_type{90.0F, 1920, 1080, 1080, 1920});
    datacache_api_rotation_type read{};
    EXPECT_EQ(Read(fd, id, &read).size, sizeof read);
    EXPECT_EQ(read.angle_deg, 90.0F);
    EXPECT_EQ(read.dst_height, 1920U);
    EXPECT_EQ(Unregister(fd, id).result, 0);
    EXPECT_EQ(::close(fd), 0);
}

TEST_F(DataCacheDriverTest, PushMakesReadableOnlyTheDescriptorsRegisteredToTheCache)
{
    DataCacheDriver::AddStandardCaches(0);
    DataCacheDriver::AddStandardCaches(1);
    const int rotation = Open();
    const int eis = Open();
    const int none = Open();
    const int otherNode = Open(kNode1);
    const auto rotationId = Id(rotation, "rotation");
    const auto eisId = Id(eis, "eis");
    const auto otherId = Id(otherNode, "rotation");

    DataCacheDriver::PushRecord(0, "rotation", Pattern(20, 1));
    EXPECT_TRUE(IsReadable(rotation, 30000));
    EXPECT_FALSE(IsReadable(eis, 0));
    EXPECT_FALSE(IsReadable(none, 0));
    EXPECT_FALSE(IsReadable(otherNode, 0));

    // Pushed twice, read once: the read clears it all the same.
    DataCacheDriver::PushRecord(0, "rotation", Pattern(20, 2));
    std::array<std::byte, 20> record{};
    EXPECT_EQ(Read(rotation, rotationId, record.data()).sequence, 2U);
    EXPECT_FALSE(IsReadable(rotation, 0));

    // A read of an empty cache clears readiness too (the cache is replaced by an empty one
    // after its push, and the registration stays).
    DataCacheDriver::PushRecord(0, "eis", Pattern(16, 3));
    ASSERT_TRUE(IsReadable(eis, 30000));
    DataCacheDriver::AddCache(0, "eis");
    std::array<std::byte, 16> eisRecord{};
    EXPECT_EQ(Read(eis, eisId, eisRecord.data()).size, 0U);
    EXPECT_FALSE(IsReadable(eis, 0));

    // Once unregistered, a descriptor is no longer told.
    EXPECT_EQ(Unregister(rotation, rotationId).result, 0);
    DataCacheDriver::PushRecord(0, "rotation", Pattern(20, 4));
    EXPECT_FALSE(IsReadable(rotation, 0));

    EXPECT_EQ(Unregister(eis, eisId).result, 0);
    EXPECT_EQ(Unregister(otherNode, otherId).result, 0);
    for (const int fd : {rotation, eis, none, otherNode}) {
        EXPECT_EQ(::close(fd), 0);
    }
    EXPECT_THAT(DataCacheDriver::Faults(), IsEmpty());
}

TEST_F(DataCacheDriverTest, IdsNotHeldByTheDescriptorAreRefused)
{
    DataCacheDriver::AddStandardCaches(0);
    const int fd = Open();
    const int other = Open();
    const auto mine = Id(fd, "rotation");
    const auto theirs = Id(other, "rotation");
    const auto released = Id(fd, "eis");
    EXPECT_EQ(Unregister(fd, released).result, 0);
    DataCacheDriver::PushRecord(0, "rotation", Pattern(20, 5));

    for (const std::uint32_t id : {theirs, released, 0U, mine + 1000}) {
        SCOPED_TRACE(id);
        const auto unregister = Unregister(fd, id);
        EXPECT_EQ(unregister.result, -1);
        EXPECT_EQ(unregister.error, EINVAL);
        EXPECT_TRUE(AnyFaultContains("unregister request of id " + std::to_string(id) + ", which it does not hold"));

        std::array<std::byte, 20> record{};
        const auto read = Read(fd, id, record.data());
        EXPECT_EQ(read.outcome.result, -1);
        EXPECT_EQ(read.outcome.error, EINVAL);
        EXPECT_TRUE(AnyFaultContains("read-last request of id " + std::to_string(id) + ", which it does not hold"));
        EXPECT_EQ(record, decltype(record){});
    }
    // The holder is unaffected.
    std::array<std::byte, 20> record{};
    EXPECT_EQ(Read(other, theirs, record.data()).size, 20U);
    EXPECT_EQ(Unregister(other, theirs).result, 0);
    EXPECT_EQ(Unregister(fd, mine).result, 0);
    EXPECT_EQ(::close(fd), 0);
    EXPECT_EQ(::close(other), 0);
}

TEST_F(DataCacheDriverTest, UnknownDriverCodesAreRefusedAndForeignOnesPassThrough)
{
    DataCacheDriver::AddNode(0);
    const int fd = ::open(kNode0.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Numbers the driver lacks, and a known number with another size.
    for (const unsigned long code : {0x80042B02UL, 0x801D2B00UL, 0x2B00UL}) {
        SCOPED_TRACE(code);
        std::array<std::byte, 64> record{};
        const auto outcome = Request(fd, code, record.data());
        EXPECT_EQ(outcome.result, -1);
        EXPECT_EQ(outcome.error, ENOTTY);
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%lX", code);
        EXPECT_TRUE(AnyFaultContains(std::string("unknown request code ") + hex));
    }
    const auto faults = DataCacheDriver::Faults().size();

    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    int on = 1;
    EXPECT_EQ(::ioctl(fd, FIONBIO, &on), 0);
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(::ioctl(fd, FIONCLEX), 0);
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(DataCacheDriver::Faults().size(), faults);
    EXPECT_EQ(::close(fd), 0);
}

TEST_F(DataCacheDriverTest, InjectedErrors)
{
    DataCacheDriver::AddStandardCaches(0);
    DataCacheDriver::FailOpen(EACCES);
    errno = 0;
    EXPECT_EQ(::open(kNode0.c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(DataCacheDriver::OpenDescriptors(), 0U);
    const int fd = Open();

    DataCacheDriver::FailRequest(DataCacheRequest::Register, EBUSY, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Register(fd, "bdc").error, EBUSY);
    }
    const auto id = Id(fd, "bdc");
    EXPECT_EQ(DataCacheDriver::OpenRegistrations(), 1U);

    DataCacheDriver::PushRecord(0, "bdc", Pattern(144, 6));
    DataCacheDriver::FailRequest(DataCacheRequest::ReadLast, EIO);
    std::array<std::byte, 144> record{};
    const auto failed = Read(fd, id, record.data());
    EXPECT_EQ(failed.outcome.result, -1);
    EXPECT_EQ(failed.outcome.error, EIO);
    EXPECT_TRUE(IsReadable(fd, 0));
    EXPECT_EQ(Read(fd, id, record.data()).size, 144U);

    DataCacheDriver::FailRequest(DataCacheRequest::Unregister, EAGAIN);
    EXPECT_EQ(Unregister(fd, id).error, EAGAIN);
    EXPECT_EQ(DataCacheDriver::OpenRegistrations(), 1U);
    EXPECT_EQ(Unregister(fd, id).result, 0);
    EXPECT_EQ(::close(fd), 0);
    EXPECT_THAT(DataCacheDriver::Faults(), IsEmpty());
}

TEST_F(DataCacheDriverTest, OnlyNodesThatExistOpen)
{
    DataCacheDriver::AddNode(7);
    const struct {
        std::string path;
        bool device; // served (and counted) by the driver
        int error;   // 0: opens
    } cases[] = {
        {kNode0, true, ENOENT},
        {std::string(kDataCachePathPrefix) + "7", true, 0},
        {std::string(kDataCachePathPrefix) + "07", true, ENOENT},
        {std::string(kDataCachePathPrefix) + "4294967303", true, ENOENT},
        {kDataCachePathPrefix, false, ENOENT},
        {std::string(kDataCachePathPrefix) + "7x", false, ENOENT},
        {std::string(kDataCachePathPrefix) + "/7", false, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        SymbolCounters::Reset();
        errno = 0;
        const int fd = ::open(c.path.c_str(), O_RDONLY);
        EXPECT_EQ(SymbolCounters::Get(Symbol::open), c.device ? 1U : 0U);
        // The file status of a node says the same as its opening.
        struct stat status {};
        const int statResult = ::stat(c.path.c_str(), &status);
        EXPECT_EQ(statResult == 0, c.error == 0);
        EXPECT_EQ(statResult == 0 && S_ISCHR(status.st_mode), c.error == 0);
        if (c.error == 0) {
            ASSERT_GE(fd, 0);
            EXPECT_EQ(DataCacheDriver::OpenDescriptors(), 1U);
            EXPECT_EQ(::close(fd), 0);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.error);
        }
    }
    EXPECT_EQ(DataCacheDriver::OpenDescriptors(), 0U);
    const int fd = ::openat(AT_FDCWD, (std::string(kDataCachePathPrefix) + "7").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::close(fd), 0);
}

TEST_F(DataCacheDriverTest, ClosingWithRegistrationsIsAFault)
{
    DataCacheDriver::AddStandardCaches(0);
    const int single = Open();
    Id(single, "eis");
    const auto id = Id(single, "eis");
    EXPECT_EQ(Unregister(single, id).result, 0);
    const int fd = Open();
    Id(fd, "rotation");
    Id(fd, "bdc");
    EXPECT_EQ(::close(fd), 0);
    EXPECT_THAT(DataCacheDriver::Faults(),
        ElementsAre("descriptor " + std::to_string(fd) + " closed while holding 2 registrations"));
    EXPECT_EQ(::close(single), 0);
    EXPECT_THAT(DataCacheDriver::Faults(), ElementsAre(HasSubstr("holding 2 registrations"),
        "descriptor " + std::to_string(single) + " closed while holding 1 registration"));
    EXPECT_EQ(DataCacheDriver::OpenRegistrations(), 0U);
    EXPECT_EQ(DataCacheDriver::OpenDescriptors(), 0U);
}

TEST_F(DataCacheDriverTest, ResetForgetsOpenDescriptors)
{
    DataCacheDriver::AddStandardCaches(0);
    const int old = Open();
    const auto oldId = Id(old, "rotation");
    DataCacheDriver::FailOpen(EIO);
    DataCacheDriver::Reset();
    EXPECT_EQ(DataCacheDriver::OpenDescriptors(), 0U);
    EXPECT_EQ(DataCacheDriver::OpenRegistrations(), 0U);
    EXPECT_EQ(DataCacheDriver::RegistrationAttempts(0, "rotation"), 0U);

    errno = 0;
    EXPECT_EQ(::open(kNode0.c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);

    DataCacheDriver::AddStandardCaches(0);
    EXPECT_EQ(Register(old, "rotation").error, EBADF);
    std::array<std::byte, 20> record{};
    EXPECT_EQ(Read(old, oldId, record.data()).outcome.error, EBADF);
    int off = 0;
    EXPECT_EQ(::ioctl(old, FIONBIO, &off), 0);

    const int fd = Open();
    const auto id = Id(fd, "rotation");
    EXPECT_NE(id, oldId);
    EXPECT_EQ(::close(old), 0);
    EXPECT_EQ(Unregister(fd, id).result, 0);
    EXPECT_EQ(::close(fd), 0);
    EXPECT_THAT(DataCacheDriver::Faults(), IsEmpty());
}

TEST_F(DataCacheDriverTest, DeviceCallsAreCountedAndOtherCallsAreNot)
{
    DataCacheDriver::AddStandardCaches(0);
    const int fd = Open();
    const auto id = Id(fd, "eis");
    const int null = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(null, 0);
    int on = 1;
    EXPECT_EQ(::ioctl(null, FIONBIO, &on), 0);
    EXPECT_EQ(::close(null), 0);
    EXPECT_EQ(Unregister(fd, id).result, 0);
    EXPECT_EQ(::close(fd), 0);

    const std::pair<Symbol, std::uint64_t> expected[] = {{Symbol::open, 1}, {Symbol::ioctl, 3}, {Symbol::close, 1}};
    for (const auto& [symbol, count] : expected) {
        EXPECT_EQ(SymbolCounters::Get(symbol), count) << SymbolName(symbol);
    }
}

TEST_F(DataCacheDriverTest, ControlMisuseThrows)
{
    DataCacheDriver::AddStandardCaches(0);
    EXPECT_THROW(DataCacheDriver::AddCache(0, "custom"), std::invalid_argument);
    EXPECT_THROW(DataCacheDriver::AddCache(0, std::string(20, 'n'), 4), std::invalid_argument);
    EXPECT_THROW(DataCacheDriver::PushRecord(0, "eis", Pattern(20, 7)), std::invalid_argument);
    EXPECT_THROW(DataCacheDriver::PushRecord(1, "eis", Pattern(16, 7)), std::invalid_argument);
    EXPECT_THROW(DataCacheDriver::SetMissing(0, "custom", 1), std::invalid_argument);
    EXPECT_THROW(DataCacheDriver::FailRequest(DataCacheRequest::Count, EIO), std::invalid_argument);
}

} // namespace
