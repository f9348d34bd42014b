#pragma once

#include <string>

namespace VXR::ImagePipeline::Service {

// One step of the camera's image pipeline, as the driver lists it.
struct TransformStep {
    std::string stepName;
    std::string srcNodeName;
    // The driver may list several nodes here, separated by ", ".
    std::string dstNodeName;

    friend bool operator==(const TransformStep&, const TransformStep&) = default;
};

} // namespace VXR::ImagePipeline::Service
