#pragma once

#include <cstdint>

namespace VXR::ImagePipeline::Service {

// The kind of device the service runs on; it decides whether and how the pipeline is served.
enum class EnumDeviceType : std::uint8_t {
    UNKNOWN = 0,
    CAMERA_MULTI_DIRECTIONAL = 1,
    CAMERA_FISHEYE = 2,
    INTERCOM = 3,
    RADAR = 4,
    CAMERA_SINGLE_OPTIC = 5,
    CAMERA_PTZ = 6,
    CAMERA_STITCHING = 7,
};

} // namespace VXR::ImagePipeline::Service
