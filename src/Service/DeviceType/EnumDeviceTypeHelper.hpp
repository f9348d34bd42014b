#pragma once

#include <array>

namespace VXR::ImagePipeline::Service {

// The text of each device type, indexed by its value.
struct EnumDeviceTypeHelper {
    static constexpr std::array<const char*, 8> s_StringToEnumMap = {
        "UNKNOWN",
        "CAMERA_MULTI_DIRECTIONAL",
        "CAMERA_FISHEYE",
        "INTERCOM",
        "RADAR",
        "CAMERA_SINGLE_OPTIC",
        "CAMERA_PTZ",
        "CAMERA_STITCHING",
    };
};

} // namespace VXR::ImagePipeline::Service
