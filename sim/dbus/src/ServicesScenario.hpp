#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace SimDbus {

// A scenario that cannot be served; the text names the file and the JSON path.
class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One D-Bus value with its type code, so a test can hand readers any shape they must cope with.
struct Value
{
    char type = 's';
    std::variant<std::int64_t, std::uint64_t, double, bool, std::string> data;
};

using Properties = std::vector<std::pair<std::string, Value>>;

struct OpticalUnit
{
    std::string path;
    std::vector<std::pair<std::string, Properties>> interfaces;
};

struct VideoChannel
{
    std::uint32_t number = 0;
    // Missing: reading "Type" fails as for a property the service does not have.
    std::optional<Value> type;
};

// One table and roll of a dewarp channel, as its frames carry them.
struct DewarpTransform
{
    std::array<double, 6> roll{1, 0, 0, 1, 0, 0};
    // x, y of every grid point, row after row.
    std::vector<float> points;
};

struct DewarpChannel
{
    std::int32_t number = 1;
    std::uint16_t blockWidth = 16;
    std::uint16_t firstColumn = 0;
    std::uint16_t firstRow = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The first is current at start; "next" steps through them and wraps around.
    std::vector<DewarpTransform> transforms;
};

// The channel steps to its next transform this long after the services are ready.
struct DewarpChange
{
    std::uint32_t afterMs = 0;
    std::int32_t channel = 1;
};

struct DewarpPlan
{
    std::vector<DewarpChannel> channels;
    std::vector<DewarpChange> changes;
    std::uint32_t refuseCreateSocket = 0;
};

// A service that is not listed is not on the bus at all.
struct ServicesPlan
{
    std::optional<std::vector<OpticalUnit>> optics;
    std::optional<std::vector<VideoChannel>> channels;
    bool stitching = false;
    std::optional<DewarpPlan> dewarp;
    std::vector<std::string> names;
    // Every method call waits this long before it is answered, as on a device that is busy.
    std::uint32_t replyDelayMs = 0;
};

inline constexpr const char* kOpticsService = "com.ovrin.Optics2";
inline constexpr const char* kOpticsManagerPath = "/com/ovrin";
inline constexpr const char* kVideoService = "com.ovrin.Video1";
inline constexpr const char* kChannelPathPrefix = "/com/ovrin/Video1/Channel";
inline constexpr const char* kChannelInterface = "com.ovrin.Video1.Channel";
inline constexpr const char* kStitchingService = "com.ovrin.Stitching";
inline constexpr const char* kDewarpService = "com.ovrin.Dewarp";
inline constexpr const char* kDewarpPath = "/com/ovrin/Dewarp";
inline constexpr const char* kDewarpInterface = "com.ovrin.Dewarp.DataStream";
// The most grid points a dewarp table of the device holds.
inline constexpr std::uint32_t kDewarpMaxPoints = 33024;

// Reads the "dbus" key of a whole-device scenario; the other keys belong to the other parts of
// the simulated device and are checked there.
ServicesPlan ParseServicesScenario(const std::string& text, const std::string& source);
ServicesPlan LoadServicesScenario(const std::string& file);

} // namespace SimDbus
