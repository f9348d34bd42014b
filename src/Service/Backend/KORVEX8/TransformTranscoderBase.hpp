#pragma once

#include "VXR/GraphSystem/EdgeID.hpp"

namespace VXR::ImagePipeline::Service {

// One graph edge in both directions, served from the driver's data. Transcoders are owned
// only as shared objects of their concrete class, never deleted through this interface.
class TransformTranscoderBase {
public:
    // Subscribes the direction the edge names and publishes its record.
    virtual bool Register(const GraphSystem::EdgeID& edge) = 0;
    virtual bool Unregister(const GraphSystem::EdgeID& edge) = 0;
    // Publishes every subscribed direction again from the driver's current data.
    virtual bool Update() = 0;

protected:
    TransformTranscoderBase() = default;
    ~TransformTranscoderBase() = default;
    TransformTranscoderBase(const TransformTranscoderBase&) = default;
    TransformTranscoderBase& operator=(const TransformTranscoderBase&) = default;
};

} // namespace VXR::ImagePipeline::Service
