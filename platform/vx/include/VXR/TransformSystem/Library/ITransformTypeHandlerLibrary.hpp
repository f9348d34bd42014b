#pragma once

#include "VXR/Export.hpp"
#include "VXR/GraphSystem/EdgeID.hpp"

namespace VXR::TransformSystem::Library {

// What the client host asks a transform type handler.
class VXR_EXPORT ITransformTypeHandlerLibrary {
public:
    ITransformTypeHandlerLibrary() = default;
    ITransformTypeHandlerLibrary(const ITransformTypeHandlerLibrary&) = delete;
    ITransformTypeHandlerLibrary& operator=(const ITransformTypeHandlerLibrary&) = delete;
    virtual ~ITransformTypeHandlerLibrary();

    virtual bool HasData(const GraphSystem::EdgeID& edge) = 0;
};

} // namespace VXR::TransformSystem::Library
