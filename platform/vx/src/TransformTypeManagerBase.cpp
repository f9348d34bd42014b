/*
 * Defines the destructors of the handler and manager types out of line and lets the core context
 * thread drop all handlers, checking the thread before touching them.
 */
#include "VXR/TransformSystem/Library/ITransformTypeHandlerLibrary.hpp"
#include "VXR/TransformSystem/TransformTypeManagerBase.hpp"

#include "Common/Assert.hpp"

namespace VXR::TransformSystem {

ITransformTypeHandler::~ITransformTypeHandler() = default;
Library::ITransformTypeHandlerLibrary::~ITransformTypeHandlerLibrary() = default;
TransformTypeManagerBase::~TransformTypeManagerBase() = default;

void TransformTypeManagerBase::Clear()
{
    VXR::Assert(m_EventManager.IsCoreContextThread(), kNotOnCoreThread);
    m_Handlers.clear();
}

} // namespace VXR::TransformSystem
