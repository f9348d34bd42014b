#pragma once

#include "VXR/Export.hpp"

#include <string>

namespace VXR::TransformSystem {

// The one object through which a registered transform type is reached.
class VXR_EXPORT ITransformTypeHandler {
public:
    ITransformTypeHandler() = default;
    ITransformTypeHandler(const ITransformTypeHandler&) = delete;
    ITransformTypeHandler& operator=(const ITransformTypeHandler&) = delete;
    virtual ~ITransformTypeHandler();

    virtual std::string GetTransformTypeName() = 0;
};

} // namespace VXR::TransformSystem
