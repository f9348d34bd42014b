#include "VXR/TransformSystem/Library/ITransformTypeHandlerLibrary.hpp"
#include "VXR/TransformSystem/TransformTypeManagerBase.hpp"

namespace VXR::TransformSystem {

ITransformTypeHandler::~ITransformTypeHandler() = default;
Library::ITransformTypeHandlerLibrary::~ITransformTypeHandlerLibrary() = default;
TransformTypeManagerBase::~TransformTypeManagerBase() = default;

} // namespace VXR::TransformSystem
