#pragma once

#include <utility>

namespace VXR::ImagePipeline::Service {

// What the owner of the driver queries needs to refresh them all, whatever data they map.
class DriverQueryBase {
public:
    virtual ~DriverQueryBase() = default;

    // Asks the driver for the transform's current record and follows it with the mapping:
    // (succeeded, the data's layout changed and must be read anew).
    virtual std::pair<bool, bool> Update() = 0;
};

} // namespace VXR::ImagePipeline::Service
