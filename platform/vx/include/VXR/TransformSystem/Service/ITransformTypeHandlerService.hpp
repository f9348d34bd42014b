#pragma once

#include "VXR/Export.hpp"
#include "VXR/GraphSystem/EdgeID.hpp"
#include "VXR/Network/ConnectionID.hpp"

namespace VXR::TransformSystem::Service {

// What the daemon asks a transform type handler.
class VXR_EXPORT ITransformTypeHandlerService {
public:
    ITransformTypeHandlerService() = default;
    ITransformTypeHandlerService(const ITransformTypeHandlerService&) = delete;
    ITransformTypeHandlerService& operator=(const ITransformTypeHandlerService&) = delete;
    virtual ~ITransformTypeHandlerService();

    // Sends the edge's current data to one connection; false when there is none or it was not sent.
    virtual bool SendAllTransforms(const GraphSystem::EdgeID& edge, Network::ConnectionID connection) = 0;
};

} // namespace VXR::TransformSystem::Service
