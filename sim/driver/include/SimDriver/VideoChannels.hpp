#pragma once

// Control interface of the simulated device's video channels, as the video channel library
// (libqmf) reports them. Every function is safe to call from any thread; the library asks this
// state afresh on each call.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace SimDriver {

struct ChannelResolution {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const ChannelResolution&, const ChannelResolution&) = default;
};

// One channel. Absent fields are absent from the library's maps, so a reader gets its default.
// The library's channel number is the `id`.
struct VideoChannel {
    std::optional<std::uint32_t> id;     // information "id"
    std::optional<std::uint32_t> typeId; // information "type.id"
    std::optional<std::string> type;     // information "type"
    bool enabled = false;                // settings "enabled"
    std::optional<std::string> layout;   // information "layout"
    std::optional<std::uint32_t> source; // information "source"
    std::vector<ChannelResolution> resolutions;

    friend bool operator==(const VideoChannel&, const VideoChannel&) = default;
};

// The library operations that can be made to fail.
enum class VideoChannelCall { GetAll, GetSettings, GetInfo, Get, GetResolutions, Count };

class VideoChannels {
public:
    // No channels, no pending failures.
    static void Reset();

    // The channels in the order the library lists them. Texts end at their first NUL.
    static void SetChannels(const std::vector<VideoChannel>& channels);
    static std::vector<VideoChannel> GetChannels();

    // The next call of `call` fails: with an error record carrying `message`, or, with no
    // message, without an error record (the call returns null and nothing else).
    static void FailNext(VideoChannelCall call, std::optional<std::string> message);
};

} // namespace SimDriver
