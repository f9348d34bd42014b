#pragma once

// The camera driver's requests and the records they carry, in the driver's layout
// (native byte order).

#include "Service/Backend/KORVEX8/TransformInfo.hpp"

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <sys/ioctl.h>

namespace VXR::ImagePipeline::Service {

namespace DriverRequest {
inline constexpr unsigned long Open = 0x3900;
inline constexpr unsigned long Close = 0x3901;
inline constexpr unsigned long RegisterToTransform = 0xC0543902;
inline constexpr unsigned long QueryTransformSteps = 0xC7843903;
inline constexpr unsigned long QueryUpdateList = 0xC5A43904;
inline constexpr unsigned long QueryUpdatedTransform = 0xC0543905;
// Encodes only the identifying part of a TransformInfo: the driver reads no more.
inline constexpr unsigned long UnregisterFromTransform = 0xC0483906;
inline constexpr unsigned long QueryResolutions = 0x80E02C0D;
inline constexpr unsigned long QueryStitchConfig = 0x80882C21;
} // namespace DriverRequest

inline constexpr std::size_t kMaxTransformSteps = 10;
inline constexpr std::size_t kUpdateListPartEntries = 20;
inline constexpr std::size_t kMaxStitchedSensors = 4;

struct merval_transform_steps {
    std::int32_t count;
    char stepNames[kMaxTransformSteps][64];
    char srcNodeNames[kMaxTransformSteps][64];
    char dstNodeNames[kMaxTransformSteps][64];
};

struct merval_update_entry {
    std::uint32_t transformChannel;
    std::uint32_t channel;
    // Node names separated by ", ".
    char names[64];
};

struct merval_update_list {
    std::int32_t count;
    merval_update_entry entries[kUpdateListPartEntries];
};

// Only the fields the plugin reads are named.
struct area_config {
    std::uint8_t unused0[20];
    std::int32_t captureWidth;
    std::int32_t captureHeight;
    std::uint8_t unused1[120];
    std::uint32_t stitchedHeight;
    std::uint8_t unused2[36];
    std::int32_t outputWidth;
    std::int32_t outputHeight;
    std::uint8_t unused3[28];
};

struct stitch_config {
    struct Sensor {
        std::uint32_t width;
        std::uint32_t height;
        std::uint8_t unused[12];
    };
    struct Output {
        std::uint32_t width;
        std::uint8_t unused[8];
    };

    std::uint32_t sensorCount;
    std::uint8_t unused[4];
    Sensor sensors[kMaxStitchedSensors];
    Output outputs[kMaxStitchedSensors];
};

// The request codes carry the record sizes; both must agree.
static_assert(_IOC_SIZE(DriverRequest::RegisterToTransform) == sizeof(TransformInfo));
static_assert(_IOC_SIZE(DriverRequest::QueryUpdatedTransform) == sizeof(TransformInfo));
static_assert(_IOC_SIZE(DriverRequest::UnregisterFromTransform) == offsetof(TransformInfo, type));
static_assert(_IOC_SIZE(DriverRequest::QueryTransformSteps) == sizeof(merval_transform_steps));
static_assert(_IOC_SIZE(DriverRequest::QueryUpdateList) == sizeof(merval_update_list));
static_assert(_IOC_SIZE(DriverRequest::QueryResolutions) == sizeof(area_config));
static_assert(_IOC_SIZE(DriverRequest::QueryStitchConfig) == sizeof(stitch_config));

static_assert(std::is_standard_layout_v<merval_transform_steps> && sizeof(merval_transform_steps) == 1924);
static_assert(offsetof(merval_transform_steps, srcNodeNames) == 644);
static_assert(offsetof(merval_transform_steps, dstNodeNames) == 1284);
static_assert(sizeof(merval_update_entry) == 72 && offsetof(merval_update_entry, names) == 8);
static_assert(sizeof(merval_update_list) == 1444 && offsetof(merval_update_list, entries) == 4);
static_assert(std::is_standard_layout_v<area_config> && sizeof(area_config) == 224);
static_assert(offsetof(area_config, captureWidth) == 20 && offsetof(area_config, captureHeight) == 24);
static_assert(offsetof(area_config, stitchedHeight) == 148);
static_assert(offsetof(area_config, outputWidth) == 188 && offsetof(area_config, outputHeight) == 192);
static_assert(std::is_standard_layout_v<stitch_config> && sizeof(stitch_config) == 136);
static_assert(offsetof(stitch_config, sensors) == 8 && sizeof(stitch_config::Sensor) == 20);
static_assert(offsetof(stitch_config, outputs) == 88 && sizeof(stitch_config::Output) == 12);

} // namespace VXR::ImagePipeline::Service
