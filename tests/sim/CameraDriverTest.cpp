#include "SimDriver/CameraDriver.hpp"
#include "SimDriver/SymbolCounters.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

// The fortified entries a compiler may emit instead of open and openat.
extern "C" {
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags);
int __openat64_2(int dirfd, const char* path, int flags);
}

namespace {

using namespace SimDriver;
using ::testing::HasSubstr;

constexpr unsigned long kOpen = 0x3900;
constexpr unsigned long kClose = 0x3901;
constexpr unsigned long kRegister = 0xC0543902;
constexpr unsigned long kSteps = 0xC7843903;
constexpr unsigned long kUpdateList = 0xC5A43904;
constexpr unsigned long kUpdatedTransform = 0xC0543905;
constexpr unsigned long kUnregister = 0xC0483906;
constexpr unsigned long kAreaConfig = 0x80E02C0D;
constexpr unsigned long kStitchConfig = 0x80882C21;

using Text = std::array<char, 64>;

struct TransformInfo {
    std::int32_t channel;
    Text stepName;
    std::int32_t transformChannel;
    std::uint32_t type;
    std::uint32_t size;
    std::int32_t offset;
};
static_assert(sizeof(TransformInfo) == 84);

struct StepsRecord {
    std::int32_t count;
    std::array<Text, 10> names;
    std::array<Text, 10> sources;
    std::array<Text, 10> destinations;
};
static_assert(sizeof(StepsRecord) == 1924);

struct UpdateList {
    std::int32_t count;
    struct Entry {
        std::uint32_t transformChannel;
        std::uint32_t channel;
        Text names;
    };
    std::array<Entry, 20> entries;
};
static_assert(sizeof(UpdateList) == 1444);

const TransformKey kRotate{0, "trfm_rotate", 1};
const TransformKey kDewarp{2, "trfm_dewarp", 0};

const auto kPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

std::vector<std::byte> Pattern(std::size_t length, unsigned seed)
{
    std::vector<std::byte> bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::byte>((i * 7 + seed) & 0xFF);
    }
    return bytes;
}

std::string TextOf(const Text& field)
{
    return std::string(field.data(), strnlen(field.data(), field.size()));
}

TransformInfo Info(const TransformKey& key)
{
    TransformInfo info{};
    info.channel = key.channel;
    std::copy_n(key.stepName.begin(), std::min(key.stepName.size(), info.stepName.size()), info.stepName.begin());
    info.transformChannel = key.transformChannel;
    info.type = static_cast<std::uint32_t>(TransformType::Last);
    return info;
}

bool IsReadable(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

// The result of a call and the errno it left.
struct Outcome {
    int result;
    int error;
};

Outcome Request(int fd, unsigned long code, void* record = nullptr)
{
    errno = 0;
    const int result = ::ioctl(fd, code, record);
    return {result, errno};
}

bool AnyFaultContains(const std::string& text)
{
    const auto faults = CameraDriver::Faults();
    return std::any_of(faults.begin(), faults.end(), [&](const std::string& f) { return f.find(text) != f.npos; });
}

class CameraDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CameraDriver::Reset();
        SymbolCounters::Reset();
    }

    void TearDown() override { CameraDriver::Reset(); }

    // Opened as the plugin does: read-write, then the opening request.
    static int OpenDevice()
    {
        const int fd = ::open(kCameraPath, O_RDWR);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ioctl(fd, kOpen), 0);
        return fd;
    }

    static void CloseDevice(int fd)
    {
        EXPECT_EQ(::ioctl(fd, kClose), 0);
        EXPECT_EQ(::close(fd), 0);
    }

    static TransformInfo Register(int fd, const TransformKey& key)
    {
        auto info = Info(key);
        EXPECT_EQ(::ioctl(fd, kRegister, &info), 0);
        return info;
    }

    static std::byte* Map(int fd, const TransformInfo& info)
    {
        void* mapped = ::mmap(nullptr, info.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, info.offset);
        EXPECT_NE(mapped, MAP_FAILED);
        return static_cast<std::byte*>(mapped);
    }

    static std::vector<std::byte> Bytes(const std::byte* mapped, std::size_t length)
    {
        return std::vector<std::byte>(mapped, mapped + length);
    }
};

TEST_F(CameraDriverTest, RegistrationReportsTheTransformAndMapsItsBytes)
{
    const auto matrix = Pattern(28, 1);
    const auto table = Pattern(kPage + 100, 2);
    CameraDriver::AddTransform(kRotate, TransformType::Matrix, matrix);
    CameraDriver::AddTransform(kDewarp, TransformType::Table, table);
    const int fd = OpenDevice();

    const auto rotate = Register(fd, kRotate);
    const auto dewarp = Register(fd, kDewarp);
    EXPECT_EQ(rotate.type, static_cast<std::uint32_t>(TransformType::Matrix));
    EXPECT_EQ(rotate.size, matrix.size());
    EXPECT_EQ(dewarp.type, static_cast<std::uint32_t>(TransformType::Table));
    EXPECT_EQ(dewarp.size, table.size());
    EXPECT_EQ(rotate.offset % static_cast<std::int32_t>(kPage), 0);
    EXPECT_EQ(dewarp.offset % static_cast<std::int32_t>(kPage), 0);
    EXPECT_NE(rotate.offset, dewarp.offset);
    EXPECT_EQ(CameraDriver::Registrations(), (std::vector<TransformKey>{kRotate, kDewarp}));

    auto* rotateData = Map(fd, rotate);
    auto* dewarpData = Map(fd, dewarp);
    EXPECT_EQ(Bytes(rotateData, rotate.size), matrix);
    EXPECT_EQ(Bytes(dewarpData, dewarp.size), table);

    // A driver update shows in the query of the updated transform.
    CameraDriver::SetTransformType(kRotate, TransformType::NoTransform);
    CameraDriver::SetTransformSize(kRotate, 33);
    auto updated = Info(kRotate);
    ASSERT_EQ(::ioctl(fd, kUpdatedTransform, &updated), 0);
    EXPECT_EQ(updated.type, static_cast<std::uint32_t>(TransformType::NoTransform));
    EXPECT_EQ(updated.size, 33U);
    EXPECT_EQ(updated.offset, rotate.offset);

    EXPECT_EQ(::munmap(rotateData, rotate.size), 0);
    EXPECT_EQ(::munmap(dewarpData, dewarp.size), 0);
    auto release = Info(kRotate);
    EXPECT_EQ(::ioctl(fd, kUnregister, &release), 0);
    release = Info(kDewarp);
    EXPECT_EQ(::ioctl(fd, kUnregister, &release), 0);
    CloseDevice(fd);

    EXPECT_EQ(CameraDriver::OpenRegistrations(), 0U);
    EXPECT_EQ(CameraDriver::LiveMappings(), 0U);
    EXPECT_EQ(CameraDriver::OpenDescriptors(), 0U);
    EXPECT_THAT(CameraDriver::Faults(), ::testing::IsEmpty());
}

TEST_F(CameraDriverTest, UnknownTransformIsRefusedWithoutFault)
{
    const int fd = OpenDevice();
    auto info = Info(kRotate);
    EXPECT_EQ(Request(fd, kRegister, &info).error, ENOENT);
    EXPECT_EQ(CameraDriver::OpenRegistrations(), 0U);
    EXPECT_THAT(CameraDriver::Faults(), ::testing::IsEmpty());
    CloseDevice(fd);
}

TEST_F(CameraDriverTest, NewBytesStayInPlaceWhenTheyFitElseMove)
{
    struct Case {
        const char* name;
        std::size_t length;
        bool moves;
    };
    for (const auto& c : {Case{"fits the region", 100, false}, Case{"larger than the region", 2 * kPage, true}}) {
        SCOPED_TRACE(c.name);
        CameraDriver::Reset();
        const auto before = Pattern(50, 3);
        const auto after = Pattern(c.length, 4);
        CameraDriver::AddTransform(kRotate, TransformType::Table, before);
        const int fd = OpenDevice();
        const auto info = Register(fd, kRotate);
        auto* old = Map(fd, info);

        CameraDriver::SetTransformBytes(kRotate, after);
        auto updated = Info(kRotate);
        ASSERT_EQ(::ioctl(fd, kUpdatedTransform, &updated), 0);
        EXPECT_EQ(updated.size, after.size());
        EXPECT_EQ(updated.offset != info.offset, c.moves);
        EXPECT_EQ(Bytes(old, before.size()), c.moves ? before : std::vector(after.begin(), after.begin() + 50));
        auto* current = Map(fd, updated);
        EXPECT_EQ(Bytes(current, updated.size), after);
        EXPECT_EQ(CameraDriver::GetTransform(kRotate)->bytes, after);

        EXPECT_EQ(::munmap(old, info.size), 0);
        EXPECT_EQ(::munmap(current, updated.size), 0);
    }
}

TEST_F(CameraDriverTest, MovedTransformMapsAtTheNewOffsetOnly)
{
    const auto bytes = Pattern(40, 5);
    CameraDriver::AddTransform(kRotate, TransformType::Matrix, bytes);
    const int fd = OpenDevice();
    const auto info = Register(fd, kRotate);
    auto* old = Map(fd, info);

    // Written by the caller through its mapping; a move carries it along.
    old[0] = std::byte{0xEE};
    const auto moved = CameraDriver::MoveTransform(kRotate);
    EXPECT_NE(moved, info.offset);
    old[1] = std::byte{0xDD};
    auto updated = Info(kRotate);
    ASSERT_EQ(::ioctl(fd, kUpdatedTransform, &updated), 0);
    EXPECT_EQ(updated.offset, moved);
    auto* current = Map(fd, updated);
    EXPECT_EQ(current[0], std::byte{0xEE});
    EXPECT_EQ(current[1], bytes[1]);

    errno = 0;
    EXPECT_EQ(::mmap(nullptr, info.size, PROT_READ, MAP_SHARED, fd, info.offset), MAP_FAILED);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(AnyFaultContains("mmap at offset " + std::to_string(info.offset)));

    EXPECT_EQ(::munmap(old, info.size), 0);
    EXPECT_EQ(::munmap(current, updated.size), 0);
}

TEST_F(CameraDriverTest, UpdateListIsServedInPartsOfTwenty)
{
    struct Case {
        std::size_t entries;
        std::vector<std::int32_t> parts;
    };
    for (const auto& c : {Case{43, {20, 20, 3}}, Case{20, {20, 0}}, Case{0, {0}}}) {
        SCOPED_TRACE(c.entries);
        CameraDriver::Reset();
        std::vector<UpdateEntry> entries;
        for (std::uint32_t i = 0; i < c.entries; ++i) {
            entries.push_back(UpdateEntry{i % 3, 256 + i, "step_" + std::to_string(i) + ", scenario"});
        }
        const int fd = OpenDevice();
        EXPECT_FALSE(IsReadable(fd));
        CameraDriver::Notify(entries);
        EXPECT_TRUE(IsReadable(fd));

        std::size_t first = 0;
        for (std::size_t part = 0; part < c.parts.size(); ++part) {
            UpdateList list{};
            ASSERT_EQ(::ioctl(fd, kUpdateList, &list), 0);
            ASSERT_EQ(list.count, c.parts[part]);
            if (list.count > 0) {
                EXPECT_EQ(TextOf(list.entries[0].names), entries[first].names);
                EXPECT_EQ(list.entries[0].channel, entries[first].channel);
                EXPECT_EQ(list.entries[0].transformChannel, entries[first].transformChannel);
            }
            first += static_cast<std::size_t>(list.count);
            EXPECT_EQ(IsReadable(fd), part + 1 < c.parts.size());
        }
        UpdateList after{};
        ASSERT_EQ(::ioctl(fd, kUpdateList, &after), 0);
        EXPECT_EQ(after.count, 0);
        CloseDevice(fd);
    }
}

TEST_F(CameraDriverTest, EveryDescriptorReadsTheListWithItsOwnCursor)
{
    const int first = OpenDevice();
    const int second = OpenDevice();
    CameraDriver::Notify({UpdateEntry{1, 2, "trfm_rotate"}});

    for (const int fd : {first, second}) {
        UpdateList list{};
        ASSERT_EQ(::ioctl(fd, kUpdateList, &list), 0);
        EXPECT_EQ(list.count, 1);
        EXPECT_EQ(TextOf(list.entries[0].names), "trfm_rotate");
        EXPECT_FALSE(IsReadable(fd));
    }
    CameraDriver::SetUpdateCount(21);
    UpdateList list{};
    ASSERT_EQ(::ioctl(first, kUpdateList, &list), 0);
    EXPECT_EQ(list.count, 21);
    CloseDevice(first);
    CloseDevice(second);
}

TEST_F(CameraDriverTest, UnknownDriverCodesAreRefused)
{
    const int fd = OpenDevice();
    // Numbers the driver lacks, and a known number with another size.
    for (const unsigned long code : {0x3907UL, 0xC0503902UL, 0x80042C01UL}) {
        SCOPED_TRACE(code);
        std::array<std::byte, 2048> record{};
        const auto outcome = Request(fd, code, record.data());
        EXPECT_EQ(outcome.result, -1);
        EXPECT_EQ(outcome.error, ENOTTY);
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%lX", code);
        EXPECT_TRUE(AnyFaultContains(hex));
    }
    CloseDevice(fd);
}

TEST_F(CameraDriverTest, ForeignRequestsPassThroughToTheDescriptor)
{
    const int fd = OpenDevice();
    int off = 0;
    EXPECT_EQ(::ioctl(fd, FIONBIO, &off), 0);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    int on = 1;
    EXPECT_EQ(::ioctl(fd, FIONBIO, &on), 0);
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(::ioctl(fd, FIOCLEX), 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_THAT(CameraDriver::Faults(), ::testing::IsEmpty());
    CloseDevice(fd);
}

TEST_F(CameraDriverTest, RequestsOutsideTheOpenSessionAreFaults)
{
    StepsRecord steps{};
    const int fd = ::open(kCameraPath, O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Request(fd, kSteps, &steps).error, EINVAL);
    EXPECT_TRUE(AnyFaultContains("before the opening request"));

    EXPECT_EQ(::ioctl(fd, kOpen), 0);
    EXPECT_EQ(Request(fd, kOpen).error, EINVAL);
    EXPECT_TRUE(AnyFaultContains("second opening request"));

    EXPECT_EQ(::ioctl(fd, kClose), 0);
    EXPECT_EQ(Request(fd, kSteps, &steps).error, EINVAL);
    EXPECT_TRUE(AnyFaultContains("after the closing request"));
    EXPECT_EQ(::close(fd), 0);
}

TEST_F(CameraDriverTest, ReleasesOfUnregisteredTransformsAreFaults)
{
    CameraDriver::AddTransform(kRotate, TransformType::Matrix, Pattern(28, 6));
    const int owner = OpenDevice();
    const int other = OpenDevice();
    Register(owner, kRotate);
    // Registered, but on the other descriptor.
    for (const unsigned long code : {kUpdatedTransform, kUnregister}) {
        SCOPED_TRACE(code);
        auto info = Info(kRotate);
        EXPECT_EQ(Request(other, code, &info).error, EINVAL);
    }
    EXPECT_TRUE(AnyFaultContains("updated transform request of transform (0, \"trfm_rotate\", 1)"));
    EXPECT_TRUE(AnyFaultContains("unregister request of transform (0, \"trfm_rotate\", 1)"));
    EXPECT_EQ(CameraDriver::OpenRegistrations(), 1U);

    // The unregister request reads only its 72 bytes.
    auto info = Info(kRotate);
    info.type = 0xFFFFFFFF;
    EXPECT_EQ(::ioctl(owner, kUnregister, &info), 0);
    EXPECT_EQ(info.type, 0xFFFFFFFF);
    EXPECT_EQ(Request(owner, kUnregister, &info).error, EINVAL);
    CloseDevice(owner);
    CloseDevice(other);
}

TEST_F(CameraDriverTest, MunmapWithAnotherLengthIsRefusedAndTheMappingStays)
{
    const auto bytes = Pattern(30, 7);
    CameraDriver::AddTransform(kRotate, TransformType::Matrix, bytes);
    const int fd = OpenDevice();
    const auto info = Register(fd, kRotate);
    auto* mapped = Map(fd, info);

    errno = 0;
    EXPECT_EQ(::munmap(mapped, kPage), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(AnyFaultContains("munmap"));
    EXPECT_EQ(CameraDriver::LiveMappings(), 1U);
    EXPECT_EQ(Bytes(mapped, bytes.size()), bytes);

    EXPECT_EQ(::munmap(mapped, info.size), 0);
    EXPECT_EQ(CameraDriver::LiveMappings(), 0U);
}

TEST_F(CameraDriverTest, ClosingChecksTheSession)
{
    struct Case {
        const char* name;
        std::optional<CameraRequest> refused;
        bool closingRequest;
        bool keepRegistration;
        const char* fault; // nullptr: none
    };
    const Case cases[] = {
        {"closing request issued", std::nullopt, true, false, nullptr},
        {"opening request refused", CameraRequest::Open, false, false, nullptr},
        {"closing request refused", CameraRequest::Close, true, false, nullptr},
        {"no closing request", std::nullopt, false, false, "closed without the closing request"},
        {"registration held", std::nullopt, true, true, "closed with 1 registrations"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CameraDriver::Reset();
        CameraDriver::AddTransform(kRotate, TransformType::Matrix, Pattern(28, 8));
        if (c.refused) {
            CameraDriver::FailRequest(*c.refused, EBUSY);
        }
        const int fd = ::open(kCameraPath, O_RDWR);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::ioctl(fd, kOpen) == 0, c.refused != CameraRequest::Open);
        if (c.keepRegistration) {
            Register(fd, kRotate);
        }
        if (c.closingRequest) {
            EXPECT_EQ(::ioctl(fd, kClose) == 0, c.refused != CameraRequest::Close);
        }
        EXPECT_EQ(::close(fd), 0);

        EXPECT_EQ(CameraDriver::OpenDescriptors(), 0U);
        EXPECT_EQ(CameraDriver::OpenRegistrations(), 0U);
        if (c.fault == nullptr) {
            EXPECT_THAT(CameraDriver::Faults(), ::testing::IsEmpty());
        } else {
            EXPECT_THAT(CameraDriver::Faults(), ::testing::ElementsAre(HasSubstr(c.fault)));
        }
    }
}

TEST_F(CameraDriverTest, InjectedRequestErrors)
{
    CameraDriver::AddTransform(kRotate, TransformType::Matrix, Pattern(28, 9));
    const int fd = OpenDevice();

    CameraDriver::FailRequest(CameraRequest::Register, EBUSY, 2);
    for (int i = 0; i < 2; ++i) {
        auto info = Info(kRotate);
        EXPECT_EQ(Request(fd, kRegister, &info).error, EBUSY);
        EXPECT_EQ(info.type, static_cast<std::uint32_t>(TransformType::Last));
    }
    Register(fd, kRotate);
    EXPECT_EQ(CameraDriver::RequestCount(CameraRequest::Register), 3U);

    CameraDriver::FailRequestAlways(CameraRequest::Steps, EIO);
    StepsRecord steps{};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Request(fd, kSteps, &steps).error, EIO);
    }
    CameraDriver::FailRequestAlways(CameraRequest::Steps, 0);
    EXPECT_EQ(::ioctl(fd, kSteps, &steps), 0);

    auto release = Info(kRotate);
    EXPECT_EQ(::ioctl(fd, kUnregister, &release), 0);
    CloseDevice(fd);
    EXPECT_THAT(CameraDriver::Faults(), ::testing::IsEmpty());
}

TEST_F(CameraDriverTest, InjectedMmapAndOpenErrors)
{
    CameraDriver::AddTransform(kRotate, TransformType::Matrix, Pattern(28, 10));
    CameraDriver::FailOpen(EACCES);
    errno = 0;
    EXPECT_EQ(::open(kCameraPath, O_RDWR), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(CameraDriver::OpenDescriptors(), 0U);

    const int fd = OpenDevice();
    const auto info = Register(fd, kRotate);
    CameraDriver::FailMmap(ENOMEM);
    errno = 0;
    EXPECT_EQ(::mmap(nullptr, info.size, PROT_READ, MAP_SHARED, fd, info.offset), MAP_FAILED);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(CameraDriver::LiveMappings(), 0U);
    auto* mapped = Map(fd, info);
    EXPECT_EQ(::munmap(mapped, info.size), 0);
}

TEST_F(CameraDriverTest, StepsFillTheRecordUpToTenSteps)
{
    const std::string full(64, 'n');
    const std::string longer(70, 's');
    std::vector<Step> steps{{full, longer, "dst_0"}};
    for (int i = 1; i < 12; ++i) {
        steps.push_back({"step_" + std::to_string(i), "src_" + std::to_string(i), "dst_" + std::to_string(i)});
    }
    CameraDriver::SetSteps(steps);
    const int fd = OpenDevice();

    StepsRecord record{};
    ASSERT_EQ(::ioctl(fd, kSteps, &record), 0);
    EXPECT_EQ(record.count, 12);
    EXPECT_EQ(std::string(record.names[0].begin(), record.names[0].end()), full);
    EXPECT_EQ(std::string(record.sources[0].begin(), record.sources[0].end()), longer.substr(0, 64));
    EXPECT_EQ(TextOf(record.destinations[0]), "dst_0");
    EXPECT_EQ(TextOf(record.names[9]), "step_9");
    EXPECT_EQ(TextOf(record.destinations[9]), "dst_9");

    CameraDriver::SetStepCount(-1);
    ASSERT_EQ(::ioctl(fd, kSteps, &record), 0);
    EXPECT_EQ(record.count, -1);
    CloseDevice(fd);
}

TEST_F(CameraDriverTest, ConfigurationRecordsCarryTheSetFields)
{
    std::array<std::byte, 224> area{};
    area.fill(std::byte{0x5A});
    CameraDriver::SetAreaConfig(area);
    CameraDriver::SetCaptureSize(1920, 1080);
    CameraDriver::SetStitchedHeight(2160);
    CameraDriver::SetOutputSize(1280, 720);
    CameraDriver::SetStitchedSensors({{100, 200}, {300, 400}});
    CameraDriver::SetStitchedOutputWidths({3840, 1920, 960, 480});
    const int fd = OpenDevice();

    std::array<std::byte, 224> readArea{};
    ASSERT_EQ(::ioctl(fd, kAreaConfig, readArea.data()), 0);
    std::array<std::byte, 136> readStitch{};
    ASSERT_EQ(::ioctl(fd, kStitchConfig, readStitch.data()), 0);
    CloseDevice(fd);

    const auto at = [](const auto& record, std::size_t offset) {
        std::uint32_t value;
        std::memcpy(&value, record.data() + offset, sizeof value);
        return value;
    };
    EXPECT_EQ(readArea[0], std::byte{0x5A});
    EXPECT_EQ(at(readArea, 20), 1920U);
    EXPECT_EQ(at(readArea, 24), 1080U);
    EXPECT_EQ(at(readArea, 148), 2160U);
    EXPECT_EQ(at(readArea, 188), 1280U);
    EXPECT_EQ(at(readArea, 192), 720U);
    EXPECT_EQ(at(readStitch, 0), 2U);
    EXPECT_EQ(at(readStitch, 8), 100U);
    EXPECT_EQ(at(readStitch, 12), 200U);
    EXPECT_EQ(at(readStitch, 28), 300U);
    EXPECT_EQ(at(readStitch, 32), 400U);
    EXPECT_EQ(at(readStitch, 48), 0U);
    EXPECT_EQ(at(readStitch, 88), 3840U);
    EXPECT_EQ(at(readStitch, 124), 480U);
}

TEST_F(CameraDriverTest, EveryOpenEntryReachesTheDeviceUnderItsOwnCounter)
{
    struct Case {
        Symbol symbol;
        std::function<int()> open;
    };
    const Case cases[] = {
        {Symbol::open, [] { return ::open(kCameraPath, O_RDWR); }},
        {Symbol::open64, [] { return ::open64(kCameraPath, O_RDWR); }},
        {Symbol::openat, [] { return ::openat(AT_FDCWD, kCameraPath, O_RDWR); }},
        {Symbol::openat64, [] { return ::openat64(AT_FDCWD, kCameraPath, O_RDWR); }},
        {Symbol::open_2, [] { return __open_2(kCameraPath, O_RDWR); }},
        {Symbol::open64_2, [] { return __open64_2(kCameraPath, O_RDWR); }},
        {Symbol::openat_2, [] { return __openat_2(AT_FDCWD, kCameraPath, O_RDWR); }},
        {Symbol::openat64_2, [] { return __openat64_2(AT_FDCWD, kCameraPath, O_RDWR); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(SymbolName(c.symbol));
        SymbolCounters::Reset();
        const int fd = c.open();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(CameraDriver::OpenDescriptors(), 1U);
        for (const auto& other : cases) {
            EXPECT_EQ(SymbolCounters::Get(other.symbol), other.symbol == c.symbol ? 1U : 0U) << SymbolName(other.symbol);
        }
        EXPECT_EQ(::close(fd), 0);
    }
}

TEST_F(CameraDriverTest, DeviceCallsAreCountedAndOtherCallsAreNot)
{
    CameraDriver::AddTransform(kRotate, TransformType::Matrix, Pattern(28, 11));
    const int fd = OpenDevice();
    const auto info = Register(fd, kRotate);
    auto* mapped = Map(fd, info);
    void* mapped64 = ::mmap64(nullptr, info.size, PROT_READ, MAP_SHARED, fd, info.offset);
    ASSERT_NE(mapped64, MAP_FAILED);

    // With device mappings live, other calls still pass straight through.
    const int null = ::open("/dev/null", O_RDWR);
    ASSERT_GE(null, 0);
    int on = 1;
    EXPECT_EQ(::ioctl(null, FIONBIO, &on), 0);
    void* anonymous = ::mmap(nullptr, kPage, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(anonymous, MAP_FAILED);
    EXPECT_EQ(::munmap(anonymous, kPage), 0);
    EXPECT_EQ(::close(null), 0);

    EXPECT_EQ(::munmap(mapped, info.size), 0);
    EXPECT_EQ(::munmap(mapped64, info.size), 0);
    auto release = Info(kRotate);
    EXPECT_EQ(::ioctl(fd, kUnregister, &release), 0);
    CloseDevice(fd);

    const std::pair<Symbol, std::uint64_t> expected[] = {
        {Symbol::open, 1}, {Symbol::ioctl, 4}, {Symbol::mmap, 1}, {Symbol::mmap64, 1}, {Symbol::munmap, 2},
        {Symbol::close, 1}, {Symbol::openat, 0}, {Symbol::open64, 0},
    };
    for (const auto& [symbol, count] : expected) {
        EXPECT_EQ(SymbolCounters::Get(symbol), count) << SymbolName(symbol);
    }
}

} // namespace
