#pragma once

#include "VXR/Resolution.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace VXR::ImagePipeline::Service {

// A video channel as the service counts them; the channel library numbers it one higher.
using Channel = std::uint8_t;

// The device's video channels, asked afresh from the channel library on every call. Core
// context thread only.
class QMF {
public:
    enum class EnumChannelType : std::uint8_t {
        INPUT = 0,
        VIEW = 1,
        WARP = 2,
        COMPOSITE = 3,
        DYNAMIC = 4,
    };

    struct ChannelInfo {
        std::uint32_t id = 0;
        std::uint32_t typeId = 0;
        bool enabled = false;
        EnumChannelType type = EnumChannelType::INPUT;
        std::optional<std::string> layout;
        std::optional<std::uint32_t> source;

        friend bool operator==(const ChannelInfo&, const ChannelInfo&) = default;
    };

    // Keyed by the library's channel identifier. Throws VXR::Exception::Base when the library fails.
    static std::unordered_map<unsigned int, ChannelInfo> GetChannels();
    // Appends the channel's capture resolutions; false, logged, when the library fails.
    static bool GetResolutions(Channel channel, std::vector<VXR::Resolution>& resolutions);
    // The first resolution whose width / height matches the aspect ratio.
    static bool GetResolution(Channel channel, float aspectRatio, VXR::Resolution& resolution);
    static bool CompareAspectRatio(float lhs, float rhs);
};

} // namespace VXR::ImagePipeline::Service
