/*
 * Loads JSON scenarios into a simulated camera, data-cache nodes and video channels, then checks
 * the result from two sides: the drivers' own state, and the raw records that open, ioctl and poll
 * deliver as they would to a client. Loading replaces the whole device, and a load that fails
 * reports a JSON path and changes nothing. Updates with a time are played after the first opening
 * request on the camera, the others when PlayUpdate asks for them. The device state is shared by
 * the process, so the fixture resets it around the tests and stops the scenario first.
 */
#include "SimDriver/CameraDriver.hpp"
#include "SimDriver/DataCacheDriver.hpp"
#include "SimDriver/Scenario.hpp"
#include "SimDriver/TransformData.hpp"
#include "SimDriver/VideoChannels.hpp"

#include "datacache_api.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves it to the program to declare this variable. The startup test copies it to build a
// child's environment.
extern char** environ;

namespace {

using SimDriver::CameraDriver;
using SimDriver::DataCacheDriver;
using SimDriver::Scenario;
using SimDriver::ScenarioError;
using SimDriver::TransformKey;
using SimDriver::TransformType;
namespace TransformData = SimDriver::TransformData;

constexpr unsigned long kOpenRequest = 0x3900;
constexpr unsigned long kCloseRequest = 0x3901;
// An ioctl number carries the size of its argument in bits 16 to 29. Here 0xC784 without its top
// two bits is 0x784, or 1924 bytes, which is the N to give Device::Read. The next three work out
// to 1444, 224 and 136 in the same way. The driver gets a bare pointer, so a smaller N would let
// it write past the array.
constexpr unsigned long kStepsRequest = 0xC7843903;
constexpr unsigned long kUpdateListRequest = 0xC5A43904;
constexpr unsigned long kAreaConfigRequest = 0x80E02C0D;
constexpr unsigned long kStitchConfigRequest = 0x80882C21;

// The build has to define VXR_SCENARIO_DIR as a string literal. Several tests state exact values
// from this sample, so a change to the sample means a change to them.
const std::string kSample = std::string(VXR_SCENARIO_DIR) + "/single-optic.json";

// Copies the bytes out because a record offset need not be aligned for T. Nothing checks the
// range: at + sizeof(T) must not exceed N, and T must be trivially copyable.
template <class T, std::size_t N>
T At(const std::array<std::byte, N>& record, std::size_t at)
{
    T value{};
    std::memcpy(&value, record.data() + at, sizeof value);
    return value;
}

// Reads up to the first NUL, so the field at this offset must be terminated inside the record.
template <std::size_t N>
std::string TextAt(const std::array<std::byte, N>& record, std::size_t at)
{
    return std::string(reinterpret_cast<const char*>(record.data() + at));
}

// One descriptor of /dev/cam0, opened as the plugin does.
class Device {
public:
    // The opening request is also what starts the clock of timed updates, so tests construct a
    // Device after loading the scenario. The checks are EXPECT because the ASSERT macros return
    // from the function, which gtest does not support in a constructor.
    Device() : m_Fd(::open(SimDriver::kCameraPath, O_RDWR))
    {
        EXPECT_GE(m_Fd, 0);
        EXPECT_EQ(::ioctl(m_Fd, kOpenRequest), 0);
    }
    ~Device()
    {
        ::ioctl(m_Fd, kCloseRequest);
        ::close(m_Fd);
    }
    // The destructor closes the descriptor, so a copy would close the same number twice.
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // The record starts as zeros, so a field the driver leaves alone reads as 0. N must match the
    // size encoded in the request number.
    template <std::size_t N>
    std::array<std::byte, N> Read(unsigned long request)
    {
        std::array<std::byte, N> record{};
        EXPECT_EQ(::ioctl(m_Fd, request, record.data()), 0) << std::hex << request;
        return record;
    }

    // With a timeout of 0 this asks about the present moment and does not wait. A timeout and a
    // poll error both give false.
    bool Readable(int timeoutMs)
    {
        pollfd entry{m_Fd, POLLIN, 0};
        return ::poll(&entry, 1, timeoutMs) == 1;
    }

private:
    int m_Fd;
};

// Tests the condition before looking at the clock, so one that already holds returns without
// sleeping. The 30 seconds are a limit for slow machines, not a delay that a passing test pays.
bool WaitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Turns the outcome into text that can be compared with an expected message. A load that wrongly
// succeeds yields "(loaded)", which matches none of them. Exceptions of other types pass through
// to gtest.
std::string LoadError(const std::function<void()>& load)
{
    try {
        load();
    } catch (const ScenarioError& error) {
        return error.what();
    }
    return "(loaded)";
}

// The process id in the name keeps test processes running side by side apart. Removing the file is
// left to the caller.
std::filesystem::path TempFile(const std::string& name, const std::string& contents)
{
    const auto path = std::filesystem::temp_directory_path()
        / ("vxrsim-" + std::to_string(::getpid()) + "-" + name);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a loader opens it.
    std::ofstream(path) << contents;
    return path;
}

class ScenarioTest : public testing::Test {
protected:
    void SetUp() override
    {
        CameraDriver::Reset();
        DataCacheDriver::Reset();
    }
    void TearDown() override
    {
        // Stopping comes before the resets, so that a player still waiting for its time cannot
        // apply an update to a device that was just reset.
        Scenario::Stop();
        CameraDriver::Reset();
        DataCacheDriver::Reset();
    }
};

TEST_F(ScenarioTest, SampleFileBuildsTheDevice)
{
    Scenario::LoadFile(kSample);

    const auto rotate = CameraDriver::GetTransform({0, "trfm_rotate", 0});
    ASSERT_TRUE(rotate);
    EXPECT_EQ(rotate->type, TransformType::Matrix);
    EXPECT_EQ(rotate->bytes, TransformData::MatrixCollection({{1, 0, 0, 1, 0, 0}}));

    const auto straighten = CameraDriver::GetTransform({0, "horizon_straightening", 0});
    ASSERT_TRUE(straighten);
    EXPECT_EQ(straighten->type, TransformType::Table);
    // That is 66889 bytes: eight for each of the 121 x 69 entries, plus 97 that do not depend on
    // their number.
    EXPECT_EQ(straighten->size, 97U + 8 * 121 * 69);

    const auto crop = CameraDriver::GetTransform({0, "trfm_crop", 0});
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->type, TransformType::NoTransform);

    Device device;
    const auto steps = device.Read<1924>(kStepsRequest);
    ASSERT_EQ(At<std::int32_t>(steps, 0), 3);
    // A row holds the step's name, its source and its destination.
    const char* names[3][3] = {{"trfm_crop", "sensor", "vip1_vca"}, {"horizon_straightening", "vip1_vca", "yuv"},
        {"trfm_rotate", "yuv", "encoded"}};
    // The names lie in three blocks of ten 64-byte slots, after a 4-byte count. For i = 2 the step
    // name is at 132, the source at 772 and the destination at 1412. The last block ends at 1284 +
    // 640 = 1924, the size of the record.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(TextAt(steps, 4 + 64 * i), names[i][0]);
        EXPECT_EQ(TextAt(steps, 644 + 64 * i), names[i][1]);
        EXPECT_EQ(TextAt(steps, 1284 + 64 * i), names[i][2]);
    }

    const auto area = device.Read<224>(kAreaConfigRequest);
    EXPECT_EQ(At<std::int32_t>(area, 20), 1920);
    EXPECT_EQ(At<std::int32_t>(area, 24), 1080);
    EXPECT_EQ(At<std::int32_t>(area, 188), 1920);
    EXPECT_EQ(At<std::int32_t>(area, 192), 1080);
    // The first word counts the sensors, and the sample configures none.
    EXPECT_EQ(At<std::uint32_t>(device.Read<136>(kStitchConfigRequest), 0), 0U);
}

TEST_F(ScenarioTest, EveryKindOfDataAndConfiguration)
{
    // The transforms take their data from matrices, tables, the multiview flag and hex. The affine
    // numbers 1 to 6 map (x, y) to (x + 2y + 5, 3x + 4y + 6), so the last two are the offsets. The
    // raw table leaves out both block sizes and gets 4 for each, as the expected {4, 4, 1, 2, ...}
    // shows.
    Scenario::LoadText(R"({"camera": {
        "transforms": [
            {"channel": -1, "step": "blend", "transform_channel": 7, "matrices": [[1, 0, 0, 1, 0, 0], [0.5, 0, 0, 2, -3, 4]]},
            {"channel": 0, "step": "stitching_transform", "transform_channel": 0, "tables": [
                {"block_width_log2": 3, "block_height_log2": 5, "columns": 3, "rows": 2, "affine": [1, 2, 3, 4, 5, 6]},
                {"columns": 1, "rows": 2, "raw": [[262143, 0], [16777215, 17]]}]},
            {"channel": 2, "step": "multiview", "transform_channel": 0, "multiview": true},
            {"channel": 0, "step": "odd", "transform_channel": 0, "hex": "00fFa5", "type": "last", "size": 2},
            {"channel": 0, "step": "tableAsMatrix", "transform_channel": 0, "type": "matrix", "tables": []}
        ],
        "area_config": {"capture_width": -5, "stitched_height": 1080, "output_height": 720},
        "stitch_config": {"sensors": [[1920, 1080], [1280, 960]], "output_widths": [3000, 3100]}
    }})");

    // The last two rows cover overrides. Hex digits may be of either case, and "size": 2 cuts the
    // three bytes of 00fFa5 down to 00 FF. An explicit type wins over the one the data implies, so
    // tableAsMatrix holds the bytes of an empty table collection but reports Matrix.
    const struct {
        TransformKey key;
        TransformType type;
        std::vector<std::byte> bytes;
    } expected[] = {
        {{-1, "blend", 7}, TransformType::Matrix,
            TransformData::MatrixCollection({{1, 0, 0, 1, 0, 0}, {0.5, 0, 0, 2, -3, 4}})},
        {{0, "stitching_transform", 0}, TransformType::Table,
            TransformData::TableCollection({
                TransformData::MakeTable(3, 5, 3, 2,
                    [](double x, double y) { return std::pair(x + 2 * y + 5, 3 * x + 4 * y + 6); }),
                {4, 4, 1, 2, {{262143, 0}, {16777215, 17}}},
            })},
        {{2, "multiview", 0}, TransformType::Multiview, TransformData::Multiview()},
        {{0, "odd", 0}, TransformType::Last, {std::byte{0x00}, std::byte{0xFF}}},
        {{0, "tableAsMatrix", 0}, TransformType::Matrix, TransformData::TableCollection({})},
    };
    for (const auto& e : expected) {
        const auto state = CameraDriver::GetTransform(e.key);
        // Has to be fatal, since the next lines dereference the optional.
        ASSERT_TRUE(state) << e.key.stepName;
        EXPECT_EQ(state->type, e.type) << e.key.stepName;
        EXPECT_EQ(state->bytes, e.bytes) << e.key.stepName;
    }
    EXPECT_EQ(CameraDriver::GetTransform({0, "odd", 0})->size, 2U);

    Device device;
    const auto area = device.Read<224>(kAreaConfigRequest);
    // A negative width is passed on unchanged. The two keys the scenario leaves out,
    // capture_height and output_width, read as 0 at offsets 24 and 188.
    EXPECT_EQ(At<std::int32_t>(area, 20), -5);
    EXPECT_EQ(At<std::int32_t>(area, 24), 0);
    EXPECT_EQ(At<std::uint32_t>(area, 148), 1080U);
    EXPECT_EQ(At<std::int32_t>(area, 188), 0);
    EXPECT_EQ(At<std::int32_t>(area, 192), 720);

    const auto stitch = device.Read<136>(kStitchConfigRequest);
    // After the sensor count at 0, sensor i has its width at 8 + 20 * i and its height 4 bytes
    // later, so sensor 1 is at 28 and 32. Output width i is at 88 + 12 * i, which gives 88 and
    // 100. The slots at 112 and 124 got no width and stay 0.
    const std::pair<std::size_t, std::uint32_t> fields[] = {
        {0, 2}, {8, 1920}, {12, 1080}, {28, 1280}, {32, 960}, {88, 3000}, {100, 3100}, {112, 0}, {124, 0}};
    for (const auto& [at, value] : fields) {
        EXPECT_EQ(At<std::uint32_t>(stitch, at), value) << "stitch_config byte " << at;
    }
}

TEST_F(ScenarioTest, BadScenariosNameTheJsonPath)
{
    // The three fields that identify a transform, without braces or a trailing comma, so the
    // helpers below can append more fields or close the object.
    const std::string transform = R"("channel": 0, "step": "s", "transform_channel": 0)";
    const auto camera = [](const std::string& body) { return R"({"camera": {)" + body + "}}"; };
    const auto transforms = [&](const std::string& entries) { return camera(R"("transforms": [)" + entries + "]"); };
    // Wraps fields into a scenario with a single transform. For "hex": "00" the entry becomes
    // {"channel": 0, "step": "s", "transform_channel": 0, "hex": "00"}, which then fails for its
    // missing type.
    const auto one = [&](const std::string& fields) { return transforms("{" + transform + ", " + fields + "}"); };
    const auto table = [&](const std::string& fields) { return one(R"("tables": [{)" + fields + "}]"); };
    // Declares the transform that changes may refer to, so a change with step "s" resolves and one
    // with step "t" names nothing.
    const auto update = [&](const std::string& updates) {
        return camera(R"("transforms": [{)" + transform + R"(, "multiview": true}], "updates": [)" + updates + "]");
    };
    const auto caches = [](const std::string& entries) {
        return R"({"data_caches": [{"node": 0, "caches": [)" + entries + "]}]}";
    };
    // Declares the cache eis on node 0, so a record for node 1 fails on its name and one for node
    // 0 gets as far as the checks of its data.
    const auto pushed = [](const std::string& records) {
        return R"({"data_caches": [{"node": 0, "caches": [{"name": "eis"}]}], "camera": {"updates": [{"records": [)" +
            records + "]}]}}";
    };

    // A message consists of the source, the JSON path with indexes from 0, and the reason.
    // LoadText calls its source <text>. The whole string is compared, so rewording a message in
    // the loader means changing it here too.
    const struct {
        // Many inputs sit just beyond a limit. 2147483648 is one above the largest 32-bit integer,
        // and 1.0 is refused because it is not written as an integer. 32768 is the first value too
        // large for signed 16.16 fixed point. 1e999 overflows a double, while 1e39 fits a double
        // but not a float, which ends near 3.4e38.
        std::string json;
        // In the case with after_ms 5, none, then 4, the error falls on updates[2]: an update
        // without a time in between does not restart the comparison.
        std::string error;
    } cases[] = {
        {R"({"camera": })", "<text>: line 1, column 12: syntax error"},
        {"{}\n {}", "<text>: line 2, column 2: extra data"},
        {"[]", "<text>: (top level): must be an object"},
        {R"({"video": {}})", "<text>: video: unknown key"},
        {camera(R"("step": [])"), "<text>: camera.step: unknown key"},
        {camera(R"("steps": [{"name": "a", "source": "b"}])"), "<text>: camera.steps[0].destination: missing"},
        {camera(R"("steps": [{"name": "a", "source": "b", "destination": 3}])"),
            "<text>: camera.steps[0].destination: must be a string"},
        {transforms(R"({"channel": 2147483648, "step": "s", "transform_channel": 0, "multiview": true})"),
            "<text>: camera.transforms[0].channel: must be an integer in -2147483648..2147483647"},
        {transforms(R"({"channel": 1.0, "step": "s", "transform_channel": 0, "multiview": true})"),
            "<text>: camera.transforms[0].channel: must be an integer in -2147483648..2147483647"},
        {transforms("{" + transform + "}"),
            "<text>: camera.transforms[0]: needs one of matrices, tables, multiview, hex"},
        {one(R"("multiview": true, "hex": "")"),
            "<text>: camera.transforms[0]: must have only one of matrices, tables, multiview, hex"},
        {one(R"("hex": "00")"), "<text>: camera.transforms[0].type: missing (hex data has no type of its own)"},
        {one(R"("hex": "0", "type": "table")"), "<text>: camera.transforms[0].hex: must have an even number of hex digits"},
        {one(R"("hex": "0g", "type": "table")"), "<text>: camera.transforms[0].hex: must hold only hex digits"},
        {one(R"("multiview": true, "type": "Matrix")"),
            "<text>: camera.transforms[0].type: must be one of matrix, table, multiview, no_transform, last"},
        {one(R"("multiview": false)"), "<text>: camera.transforms[0].multiview: must be true"},
        {one(R"("multiview": true, "size": -1)"), "<text>: camera.transforms[0].size: must be an integer in 0..4294967295"},
        {one(R"("matrices": [[1, 0, 0, 1, 0]])"),
            "<text>: camera.transforms[0].matrices[0]: must be [r0, r1, r2, r3, r4, r5]"},
        {one(R"("matrices": [[1, 0, 0, 1, 0, 0], [1, 0, 1e999, 1, 0, 0]])"),
            "<text>: camera.transforms[0].matrices[1][2]: must be a finite number"},
        {one(R"("matrices": [[1, 0, 0, 1, 32768, 0]])"),
            "<text>: camera.transforms[0].matrices[0][4]: does not fit 16.16 fixed point"},
        {one(R"("tables": [{}, {}, {}, {}, {}])"), "<text>: camera.transforms[0].tables: must have at most 4 elements"},
        {table(R"("columns": -1, "rows": 1, "raw": [])"),
            "<text>: camera.transforms[0].tables[0].columns: must be an integer in 0..4294967295"},
        {table(R"("columns": 1, "rows": 1, "raw": [], "affine": [1, 0, 0, 1, 0, 0])"),
            "<text>: camera.transforms[0].tables[0]: needs exactly one of affine, raw"},
        {table(R"("columns": 2, "rows": 2, "raw": [[0, 0]])"),
            "<text>: camera.transforms[0].tables[0].raw: has 1 entries, columns x rows is 4"},
        {table(R"("columns": 1, "rows": 1, "raw": [[0, 16777216]])"),
            "<text>: camera.transforms[0].tables[0].raw[0][1]: must be an integer in 0..16777215"},
        {table(R"("columns": 1, "rows": 1, "affine": [1, 0, 0, 1, "0", 0])"),
            "<text>: camera.transforms[0].tables[0].affine[4]: must be a number"},
        {table(R"("columns": 100000, "rows": 100000, "affine": [1, 0, 0, 1, 0, 0])"),
            "<text>: camera.transforms[0].tables[0]: columns x rows must be at most 4194304 for affine"},
        {transforms("{" + transform + R"(, "multiview": true}, {)" + transform + R"(, "hex": "", "type": "last"})"),
            "<text>: camera.transforms[1]: names the same transform as an earlier entry"},
        {camera(R"("area_config": {"capture_width": 1920, "capture_heigth": 1080})"),
            "<text>: camera.area_config.capture_heigth: unknown key"},
        {camera(R"("stitch_config": {"sensors": [[1, 1], [2, 2], [3, 3], [4, 4], [5, 5]]})"),
            "<text>: camera.stitch_config.sensors: must have at most 4 elements"},
        {camera(R"("stitch_config": {"sensors": [[1920]]})"),
            "<text>: camera.stitch_config.sensors[0]: must be [width, height]"},
        {update(R"({"after_ms": 5, "changes": [{"channel": 0, "step": "t", "transform_channel": 0}]})"),
            "<text>: camera.updates[0].changes[0]: names no transform of camera.transforms"},
        {update(R"({"after_ms": 5, "changes": [{)" + transform + R"(, "move": 1}]})"),
            "<text>: camera.updates[0].changes[0].move: must be true or false"},
        {update(R"({"after_ms": 5}, {}, {"after_ms": 4})"),
            "<text>: camera.updates[2].after_ms: must not be less than the after_ms before it (all count from the start)"},
        {update(R"({"after_ms": 5, "notify": [{"transform_channel": 0, "channel": 0}]})"),
            "<text>: camera.updates[0].notify[0].names: missing"},
        {R"({"video_channels": [{"id": 1, "typeid": 0}]})", "<text>: video_channels[0].typeid: unknown key"},
        {R"({"video_channels": [{"id": 1, "resolutions": [[1920, 1080], [720]]}]})",
            "<text>: video_channels[0].resolutions[1]: must be [width, height]"},
        {caches(R"({"name": "rotation", "record": {"angle": 1}})"),
            "<text>: data_caches[0].caches[0].record.angle: unknown key"},
        {caches(R"({"name": "eis"}, {"name": "bdc", "record": {"k": [1, 2, 3, 4, 5, 6]}})"),
            "<text>: data_caches[0].caches[1].record.k: must have at most 5 elements"},
        {caches(R"({"name": "eis", "record": {"dx": 1e39}})"),
            "<text>: data_caches[0].caches[0].record.dx: does not fit a 32-bit float"},
        {caches(R"({"name": "lens"})"), "<text>: data_caches[0].caches[0].size: missing (no known record size for \"lens\")"},
        {caches(R"({"name": "rotation", "size": 16})"),
            "<text>: data_caches[0].caches[0].size: must be 20, the record size of rotation"},
        {caches(R"({"name": "lens", "size": 4, "record": {}})"),
            "<text>: data_caches[0].caches[0].record: has no known fields for cache \"lens\" (give hex)"},
        {caches(R"({"name": "eis", "hex": "00ff"})"), "<text>: data_caches[0].caches[0].hex: has 2 bytes, the record size is 16"},
        {caches(R"({"name": "eis", "hex": "", "record": {}})"),
            "<text>: data_caches[0].caches[0]: must have only one of record, hex"},
        {caches(R"({"name": "eis"}, {"name": "eis"})"), "<text>: data_caches[0].caches[1]: names the same cache as an earlier entry"},
        {caches(R"({"name": "twenty_bytes_of_name", "size": 4})"),
            "<text>: data_caches[0].caches[0].name: must be 1 to 19 bytes without a NUL"},
        {R"({"data_caches": [{"node": 1, "caches": []}, {"node": 1, "caches": []}]})",
            "<text>: data_caches[1]: names the same node as an earlier entry"},
        {pushed(R"({"node": 1, "name": "eis", "hex": "00"})"),
            "<text>: camera.updates[0].records[0]: names no cache of data_caches"},
        {pushed(R"({"node": 0, "name": "eis"})"), "<text>: camera.updates[0].records[0]: needs one of record, hex"},
        {pushed(R"({"node": 0, "name": "eis", "record": {"flags": -1}})"),
            "<text>: camera.updates[0].records[0].record.flags: must be an integer in 0..4294967295"},
    };

    // Gives the failing loads a state they could damage. The check after the loop finds
    // trfm_rotate only if none of them touched it.
    Scenario::LoadFile(kSample);
    for (const auto& c : cases) {
        EXPECT_EQ(LoadError([&] { Scenario::LoadText(c.json); }), c.error) << c.json;
    }
    // A scenario that fails leaves the device as it was.
    EXPECT_TRUE(CameraDriver::GetTransform({0, "trfm_rotate", 0}));
}

// One descriptor of a data-cache node, through libc as the plugin reaches it.
class DataCacheNode {
public:
    // The temporary path string lives until the whole initializer has been evaluated, so c_str()
    // stays valid during open.
    explicit DataCacheNode(std::uint32_t node)
        : m_Fd(::open((std::string(SimDriver::kDataCachePathPrefix) + std::to_string(node)).c_str(), O_RDONLY))
    {
        EXPECT_GE(m_Fd, 0);
    }
    ~DataCacheNode() { ::close(m_Fd); }
    DataCacheNode(const DataCacheNode&) = delete;
    DataCacheNode& operator=(const DataCacheNode&) = delete;

    // The ioctl returns the cache's id as its result, so an error shows up as -1 and fails the
    // check. The name goes at the front of the 28-byte record and is not measured here: it must be
    // at most 19 bytes, the scenario's own limit, to keep a NUL before byte 20.
    std::uint32_t Register(const std::string& name)
    {
        std::array<char, 28> record{};
        std::copy(name.begin(), name.end(), record.begin());
        record[20] = 1;
        const int id = ::ioctl(m_Fd, 0x801C2B00UL, record.data());
        EXPECT_GT(id, 0) << name;
        return static_cast<std::uint32_t>(id);
    }

    // The newest record's bytes (none when the cache is empty) and its sequence number.
    std::pair<std::vector<std::byte>, std::uint64_t> ReadLast(std::uint32_t id, std::size_t size)
    {
        // The request carries the buffer's address but not its length, so size must be at least
        // the record size of the cache.
        std::vector<std::byte> bytes(size);
        // The first word packs two 32-bit values, the id in the low half and 1 in the high half:
        // id 3 becomes 0x100000003. The second is the address to fill. The driver answers in the
        // last two, with the byte count and the sequence number.
        std::array<std::uint64_t, 4> record{id | (std::uint64_t{1} << 32), reinterpret_cast<std::uintptr_t>(bytes.data())};
        EXPECT_EQ(::ioctl(m_Fd, 0x80202B03UL, record.data()), 0);
        // An empty cache reports 0 bytes, which leaves an empty vector to compare with.
        bytes.resize(record[2]);
        return {bytes, record[3]};
    }

    bool Readable(int timeoutMs)
    {
        pollfd entry{m_Fd, POLLIN, 0};
        return ::poll(&entry, 1, timeoutMs) == 1;
    }

private:
    int m_Fd;
};

// Compares records as raw memory, in the form the driver hands them out. Padding in TRecord would
// be compared as well.
template <class TRecord>
std::vector<std::byte> BytesOf(const TRecord& record)
{
    const auto* bytes = reinterpret_cast<const std::byte*>(&record);
    return std::vector<std::byte>(bytes, bytes + sizeof record);
}

TEST_F(ScenarioTest, DataCachesHoldTheirRecordsAndUpdatesPushMore)
{
    // The eis record is given as little-endian hex: 01000000 is the integer 1, 00002040 the float
    // 2.5, 000080bf the float -1, and the rest 0. lens_id has a size but no data, so it starts
    // empty. The update has no after_ms and therefore waits for PlayUpdate.
    Scenario::LoadText(R"({
        "data_caches": [
            {"node": 0, "caches": [
                {"name": "rotation", "record": {"angle_deg": 90, "src_width": 1920, "src_height": 1080,
                                                "dst_width": 1080, "dst_height": 1920}},
                {"name": "bdc", "size": 144, "record": {"flags": 1, "center_x": 959.5, "k": [0.25, -0.5],
                                                        "inverse_valid_radius": 800}},
                {"name": "eis", "hex": "0100000000002040000080bf00000000"},
                {"name": "lens_id", "size": 3}
            ]},
            {"node": 2, "caches": [{"name": "affine_transform", "record": {"a": 1, "d": 1, "e": -2.5, "flags": 1}}]}
        ],
        "camera": {"updates": [
            {"records": [{"node": 0, "name": "lens_id", "hex": "0a0b0c"},
                         {"node": 0, "name": "rotation", "record": {"angle_deg": -90}}],
             "notify": []}
        ]}
    })");

    DataCacheNode node(0);
    const auto rotation = node.Register("rotation");
    const auto bdc = node.Register("bdc");
    const auto eis = node.Register("eis");
    const auto lens = node.Register("lens_id");

    // Zeroed first, because the fields that the scenario leaves out must read as 0. That includes
    // the elements of k after the two it gives.
    datacache_api_bdc_type expectedBdc{};
    expectedBdc.flags = 1;
    expectedBdc.center_x = 959.5F;
    expectedBdc.k[0] = 0.25F;
    expectedBdc.k[1] = -0.5F;
    expectedBdc.inverse_valid_radius = 800;
    const struct {
        std::uint32_t id;
        std::size_t size;
        std::vector<std::byte> bytes;
    } initial[] = {
        {rotation, 20, BytesOf(datacache_api_rotation_type{90, 1920, 1080, 1080, 1920})},
        {bdc, 144, BytesOf(expectedBdc)},
        {eis, 16, BytesOf(datacache_api_eis_type{1, 2.5F, -1, 0})},
        {lens, 3, {}},
    };
    for (const auto& c : initial) {
        const auto [bytes, sequence] = node.ReadLast(c.id, c.size);
        EXPECT_EQ(bytes, c.bytes) << c.id;
        // Sequence numbers count the records of one cache. Initial data is number 1, and 0 means
        // that nothing was pushed yet.
        EXPECT_EQ(sequence, c.bytes.empty() ? 0U : 1U) << c.id;
    }
    {
        // Node numbers need not be consecutive: this scenario has 0 and 2. The number in the path
        // selects the node.
        DataCacheNode other(2);
        const auto affine = other.Register("affine_transform");
        EXPECT_EQ(other.ReadLast(affine, 28).first, BytesOf(datacache_api_affine_transform_type{1, 0, 0, 1, -2.5F, 0, 1}));
    }

    // Nothing is pending at this point, so the readiness after PlayUpdate must come from the
    // records it pushed.
    EXPECT_FALSE(node.Readable(0));
    Scenario::PlayUpdate(0);
    ASSERT_TRUE(node.Readable(30000));
    EXPECT_EQ(node.ReadLast(lens, 3), std::pair(std::vector<std::byte>{std::byte{10}, std::byte{11}, std::byte{12}},
        std::uint64_t{1}));
    // A pushed record replaces the whole previous one. The update gives just the angle, so the
    // sizes are 0 and not the 1920 and 1080 from before. It is the second record of this cache,
    // while lens_id above got its first.
    EXPECT_EQ(node.ReadLast(rotation, 20), std::pair(BytesOf(datacache_api_rotation_type{-90, 0, 0, 0, 0}),
        std::uint64_t{2}));

    // A scenario describes the whole device: without the key there are no data-cache nodes.
    Scenario::LoadText(R"({"camera": {}})");
    // Cleared so that ENOENT can only come from the open that follows.
    errno = 0;
    EXPECT_EQ(::open((std::string(SimDriver::kDataCachePathPrefix) + "0").c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(ScenarioTest, VideoChannelsReplaceTheChannelState)
{
    using SimDriver::VideoChannel;
    using SimDriver::VideoChannels;
    Scenario::LoadText(R"({"video_channels": [
        {"id": 2, "type_id": 4294967295, "type": "composite", "enabled": true, "layout": "quad", "source": 1,
         "resolutions": [[3840, 2160], [0, 0]]},
        {"id": 1}
    ]})");
    // Channels keep the order of the JSON, not the order of their ids. The second entry gives just
    // an id: its optional fields stay unset, enabled is false and the resolutions are empty. A
    // resolution of [0, 0] is kept, and type_id takes the full unsigned 32-bit range.
    const std::vector<VideoChannel> expected{
        {2, 0xFFFFFFFF, "composite", true, "quad", 1, {{3840, 2160}, {0, 0}}},
        {1, std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, {}},
    };
    EXPECT_EQ(VideoChannels::GetChannels(), expected);

    // A scenario describes the whole device: without the key there are no channels.
    Scenario::LoadText(R"({"camera": {}})");
    EXPECT_TRUE(VideoChannels::GetChannels().empty());

    Scenario::LoadFile(kSample);
    ASSERT_EQ(VideoChannels::GetChannels().size(), 1U);
    EXPECT_EQ(VideoChannels::GetChannels()[0].resolutions.size(), 2U);
    // The fixture resets the camera and the data caches, not the channels, so this test clears
    // what the sample loaded.
    VideoChannels::Reset();
}

TEST_F(ScenarioTest, FileErrorsNameTheFile)
{
    const auto missing = std::filesystem::temp_directory_path() / "vxrsim-no-such-scenario.json";
    // The reason after the colon is the system's text for ENOENT.
    EXPECT_EQ(LoadError([&] { Scenario::LoadFile(missing); }),
        missing.string() + ": cannot be opened: No such file or directory");

    // Errors in the content of a file have the same form as for text, with the file's path in
    // place of <text>.
    const auto bad = TempFile("bad.json", R"({"camera": {"steps": 1}})");
    EXPECT_EQ(LoadError([&] { Scenario::LoadFile(bad); }), bad.string() + ": camera.steps: must be an array");
    std::filesystem::remove(bad);
}

TEST_F(ScenarioTest, TimedUpdatesPlayAfterTheFirstOpeningRequest)
{
    // Both times count from the opening request. At 5 ms the matrix is replaced and a notification
    // sent. At 10 ms the entry gives no new data: it asks for a move and overrides size and type,
    // which must leave the matrix bytes in place.
    Scenario::LoadText(R"({"camera": {
        "transforms": [{"channel": 1, "step": "trfm_rotate", "transform_channel": 0, "matrices": [[1, 0, 0, 1, 0, 0]]}],
        "updates": [
            {"after_ms": 5,
             "changes": [{"channel": 1, "step": "trfm_rotate", "transform_channel": 0, "matrices": [[0, -1, 1, 0, 0, 0]]}],
             "notify": [{"transform_channel": 0, "channel": 1, "names": "trfm_rotate, scenario"}]},
            {"after_ms": 10,
             "changes": [{"channel": 1, "step": "trfm_rotate", "transform_channel": 0, "move": true, "size": 8, "type": "table"}]}
        ]
    }})");
    const TransformKey key{1, "trfm_rotate", 0};
    // Kept until the end, where its offset shows whether the second update moved the data.
    const auto before = CameraDriver::GetTransform(key);
    ASSERT_TRUE(before);
    // Nothing plays before the device is opened, however long that takes.
    EXPECT_EQ(before->bytes, TransformData::MatrixCollection({{1, 0, 0, 1, 0, 0}}));

    Device device;
    ASSERT_TRUE(device.Readable(30000));
    const auto list = device.Read<1444>(kUpdateListRequest);
    ASSERT_EQ(At<std::int32_t>(list, 0), 1);
    // Offset 4 holds the transform channel and offset 8 the channel. The scenario gives them
    // different values, 0 and 1, so swapped fields would be noticed.
    EXPECT_EQ(At<std::uint32_t>(list, 4), 0U);
    EXPECT_EQ(At<std::uint32_t>(list, 8), 1U);
    // The names are one string that is passed on as written, comma included.
    EXPECT_EQ(TextAt(list, 12), "trfm_rotate, scenario");
    // The notification follows the change it announces.
    const auto rotated = TransformData::MatrixCollection({{0, -1, 1, 0, 0, 0}});
    EXPECT_EQ(CameraDriver::GetTransform(key)->bytes, rotated);

    // The second update lists no notify, so the test watches the driver's state instead of the
    // descriptor.
    ASSERT_TRUE(WaitFor([&] { return CameraDriver::GetTransform(key)->offset != before->offset; }));
    ASSERT_TRUE(WaitFor([&] { return CameraDriver::GetTransform(key)->size == 8; }));
    const auto after = CameraDriver::GetTransform(key);
    EXPECT_EQ(after->type, TransformType::Table);
    // The moved transform still has the rotated matrix's data, cut to the new size of 8 bytes.
    EXPECT_EQ(after->bytes, std::vector<std::byte>(rotated.begin(), rotated.begin() + 8));
    EXPECT_TRUE(CameraDriver::Faults().empty());
}

TEST_F(ScenarioTest, UpdatesWithoutATimePlayOnlyOnRequest)
{
    // The update at index 0 has no time, and the one at index 1 is due as soon as the device is
    // opened. Its empty notify list still makes the descriptor readable, with a list of 0 entries.
    Scenario::LoadText(R"({"camera": {
        "transforms": [{"channel": 0, "step": "trfm_rotate", "transform_channel": 0, "matrices": [[1, 0, 0, 1, 0, 0]]}],
        "updates": [
            {"changes": [{"channel": 0, "step": "trfm_rotate", "transform_channel": 0, "matrices": [[2, 0, 0, 2, 0, 0]]}],
             "notify": [{"transform_channel": 0, "channel": 0, "names": "trfm_rotate"}]},
            {"after_ms": 0, "notify": []}
        ]
    }})");
    const TransformKey key{0, "trfm_rotate", 0};
    Device device;
    // The timed one plays and notifies; the other waits for its request.
    ASSERT_TRUE(device.Readable(30000));
    ASSERT_EQ(At<std::int32_t>(device.Read<1444>(kUpdateListRequest), 0), 0);
    // Still the loaded matrix, although a later entry of the list has already played.
    EXPECT_EQ(CameraDriver::GetTransform(key)->bytes, TransformData::MatrixCollection({{1, 0, 0, 1, 0, 0}}));

    const auto before = std::chrono::steady_clock::now();
    // The update is complete when this returns: the transform is changed, and the descriptor is
    // readable without waiting. The result is a steady_clock time, so it can be compared with
    // before.
    const auto notified = Scenario::PlayUpdate(0);
    EXPECT_GE(notified, before);
    EXPECT_EQ(CameraDriver::GetTransform(key)->bytes, TransformData::MatrixCollection({{2, 0, 0, 2, 0, 0}}));
    ASSERT_TRUE(device.Readable(0));
    EXPECT_EQ(TextAt(device.Read<1444>(kUpdateListRequest), 12), "trfm_rotate");

    // Indexes start at 0, so with two updates 2 is the first invalid one.
    EXPECT_EQ(LoadError([] { Scenario::PlayUpdate(2); }), "the scenario has no update 2 (it has 2)");
    Scenario::Stop();
    // Stop also drops the updates, so an index that was valid a moment ago is refused and the
    // count is 0.
    EXPECT_EQ(LoadError([] { Scenario::PlayUpdate(0); }), "the scenario has no update 0 (it has 0)");
}

TEST_F(ScenarioTest, ReloadAndStopEndAWaitingPlayer)
{
    // 3600000 ms is one hour. A reload or Stop that waited for the player to finish would hang the
    // test for that long.
    const std::string scenario = R"({"camera": {
        "transforms": [{"channel": 0, "step": "trfm_rotate", "transform_channel": 0, "matrices": []}],
        "updates": [{"after_ms": 3600000, "notify": []}]
    }})";
    Scenario::LoadText(scenario);
    {
        // Loading alone starts no countdown. This opening request puts the player into its wait,
        // so that the reload below has one to end.
        Device device;
        // Joining a player that waits for an hour must not take that hour.
        Scenario::LoadText(scenario);
    }
    // Starts the wait again for the reloaded scenario, this time for Stop to end.
    Device device;
    Scenario::Stop();
    // The player was ended, not hurried along: its update did not play, so no notification is
    // pending.
    EXPECT_FALSE(device.Readable(0));
}

// The library loads VXR_SIM_SCENARIO while it is loaded, before main; a bad file ends the process.
TEST_F(ScenarioTest, EnvironmentScenarioLoadsAtStartup)
{
    const auto bad = TempFile("env-bad.json", R"({"camera": {"updates": [{"after_ms": -1}]}})");
    // Receives the child's stderr. Like TempFile, it carries the process id to keep parallel runs
    // apart.
    const auto log = std::filesystem::temp_directory_path() / ("vxrsim-" + std::to_string(::getpid()) + "-stderr");
    const struct {
        std::string scenario;
        int status;
        std::string error;
    } cases[] = {
        {kSample, 0, ""},
        {bad.string(), 2, "vxrsim: VXR_SIM_SCENARIO: " + bad.string() + ": camera.updates[0].after_ms: must be an integer in 0..4294967295\n"},
    };
    for (const auto& c : cases) {
        // The case's own setting comes first, and an inherited one is skipped below, so the child
        // sees the variable once. The 17 is the length of the name with its equals sign, which
        // keeps variables with longer names from matching.
        std::vector<std::string> environment{"VXR_SIM_SCENARIO=" + c.scenario};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::strncmp(*entry, "VXR_SIM_SCENARIO=", 17) != 0) {
                environment.emplace_back(*entry);
            }
        }
        // Pointers are taken only once environment is complete. Adding to it could reallocate the
        // vector and move the strings that envp points into.
        std::vector<char*> envp;
        for (auto& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        // Runs this test binary again. With --gtest_list_tests it loads the library, prints the
        // test names and exits without running a test, so the child does not spawn children of its
        // own.
        std::string program = "/proc/self/exe";
        std::string listTests = "--gtest_list_tests";
        // posix_spawn takes pointers to non-const characters, hence the named strings, and needs
        // the null pointer at the end.
        std::array<char*, 3> argv{program.data(), listTests.data(), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Drops the list of tests that the child prints.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // Truncating matters because both cases share this log: text left from one would be read
        // as output of the next.
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        // The log is read after the child has ended, when all of its output has been written.
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        std::ifstream errors(log);
        // Takes the whole log, so an unexpected extra line fails the case too. The successful load
        // must print nothing at all.
        const std::string text{std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>()};
        // WEXITSTATUS has a meaning only for a process that exited. One killed by a signal stops
        // the test here.
        ASSERT_TRUE(WIFEXITED(status)) << c.scenario;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.scenario;
        EXPECT_EQ(text, c.error) << c.scenario;
    }
    std::filesystem::remove(bad);
    std::filesystem::remove(log);
}

} // namespace
