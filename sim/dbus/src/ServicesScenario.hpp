#pragma once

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

// A service that is not listed is not on the bus at all.
struct ServicesPlan
{
    std::optional<std::vector<OpticalUnit>> optics;
    std::optional<std::vector<VideoChannel>> channels;
    bool stitching = false;
    std::vector<std::string> names;
};

inline constexpr const char* kOpticsService = "com.ovrin.Optics2";
inline constexpr const char* kOpticsManagerPath = "/com/ovrin";
inline constexpr const char* kVideoService = "com.ovrin.Video1";
inline constexpr const char* kChannelPathPrefix = "/com/ovrin/Video1/Channel";
inline constexpr const char* kChannelInterface = "com.ovrin.Video1.Channel";
inline constexpr const char* kStitchingService = "com.ovrin.Stitching";

// Reads the "dbus" key of a whole-device scenario; the other keys belong to the other parts of
// the simulated device and are checked there.
ServicesPlan ParseServicesScenario(const std::string& text, const std::string& source);
ServicesPlan LoadServicesScenario(const std::string& file);

} // namespace SimDbus
