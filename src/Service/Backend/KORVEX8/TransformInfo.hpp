#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace VXR::ImagePipeline::Service {

// The kind of data the camera driver keeps for a transform.
enum merval_transform_type : std::uint32_t {
    MERVAL_TYPE_MATRIX = 0,
    MERVAL_TYPE_TABLE = 1,
    MERVAL_TYPE_MULTIVIEW = 2,
    MERVAL_TYPE_NO_TRANSFORM = 3,
    // Also the type not known yet, before the driver has answered.
    MERVAL_TYPE_LAST = 4,
};

// "MERVAL_TYPE_MATRIX", ...; "UNKNOWN" for a value the driver should never report.
const char* ToString(merval_transform_type type);

// The driver's transform record: named by channel, step name and transform channel; the
// driver fills in the rest when the transform is registered or queried.
struct TransformInfo {
    std::int32_t channel = 0;
    char stepName[64] = {};
    std::int32_t transformChannel = 0;
    merval_transform_type type = MERVAL_TYPE_LAST;
    std::uint32_t size = 0;
    std::int32_t offset = 0;

    // A record the system builds before asking the driver: type not known, nothing mapped.
    static TransformInfo Make(std::int32_t channel, std::string_view stepName, std::int32_t transformChannel);

    std::string GetStepName() const;
    void SetStepName(std::string_view name);

    // "StepName: '...', Channel: '...', TransformChannel: '...'"
    std::string ToString() const;
};

using merval_get_transform = TransformInfo;

static_assert(std::is_standard_layout_v<TransformInfo>);
static_assert(sizeof(TransformInfo) == 84);
static_assert(offsetof(TransformInfo, stepName) == 4);
static_assert(offsetof(TransformInfo, transformChannel) == 68);
static_assert(offsetof(TransformInfo, type) == 72);
static_assert(offsetof(TransformInfo, size) == 76);
static_assert(offsetof(TransformInfo, offset) == 80);

} // namespace VXR::ImagePipeline::Service
