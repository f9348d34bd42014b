#pragma once

// The transform type registry's member templates, compiled into the roles that register types.

#include "Common/Assert.hpp"
#include "Common/Log/Log.hpp"

#include "VXR/Core/TypeIdentity.hpp"
#include "VXR/TransformSystem/TransformTypeManagerBase.hpp"

#include <memory>
#include <string>

namespace VXR::TransformSystem {

template <typename TTransformHandler, typename... TArgs>
void TransformTypeManagerBase::RegisterTransformTypeBase(TArgs&... args)
{
    const std::uint64_t id = TTransformHandler::GetTransformTypeID();
    const std::string& name = TTransformHandler::GetName();
    VXR::Assert(!m_Handlers.contains(id), [&] { return "Transform type: '" + name + "' is already registered!"; });
    // A construction that fails part-way undoes its own steps on the way out.
    auto handler = std::make_shared<TTransformHandler>(m_EventManager, args...);
    m_Handlers.try_emplace(id, std::move(handler));
    Log(EnumLogLevel::Verbose) << "Registered transform: [" << name << "]" << std::endl;
}

template <typename TTransformType>
void TransformTypeManagerBase::UnregisterTransformType()
{
    // A handler destroyed elsewhere cannot detach its listeners, which would then outlive it.
    VXR::Assert(m_EventManager.IsCoreContextThread(), kNotOnCoreThread);
    const std::uint64_t id = Core::TypeHash<TTransformType>();
    const auto it = m_Handlers.find(id);
    VXR::Assert(it != m_Handlers.end(),
        [id] { return "Transform type with id: '" + std::to_string(id) + "' is not registered!"; });
    Log(EnumLogLevel::Verbose) << "Unregistered transform: [" << it->second->GetTransformTypeName() << "]" << std::endl;
    m_Handlers.erase(it);
}

} // namespace VXR::TransformSystem
