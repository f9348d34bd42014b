#pragma once

#include "Service/Backend/KORVEX8/TransformInfo.hpp"

#include <cstdint>
#include <string>

namespace VXR::ImagePipeline::Service {

// One transform an edge applies.
struct TransformDesc {
    // The driver step whose data the transform uses; empty for a pass-through.
    std::string stepName;
    merval_transform_type type = MERVAL_TYPE_LAST;
    std::uint8_t channel = 0;
    // The video channel index, for steps that work per channel.
    std::uint8_t transformChannel = 0;
    // The table's or matrix's position in the driver's record, for steps that have several.
    std::uint64_t index = 0;
    // (columns - 1) / (rows - 1) of the step's table grid where known, else 0.
    float aspectRatio = 0.0F;

    friend bool operator==(const TransformDesc&, const TransformDesc&) = default;
};

} // namespace VXR::ImagePipeline::Service
