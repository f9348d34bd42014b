#pragma once

// The daemon registry's publishing template, compiled into whoever publishes.

#include "Common/Log/Log.hpp"
#include "ServiceBase/TransformSystem/TransformTypeHandler.hpp"

#include "VXR/Core/TypeIdentity.hpp"
#include "VXR/TransformSystem/Service/TransformTypeManager.hpp"

#include <memory>

namespace VXR::TransformSystem::Service {

template <typename TTransformType>
bool TransformTypeManager::RegisterTransformData(const GraphSystem::EdgeID& edge, std::int32_t timestamp,
    const std::shared_ptr<TTransformType>& record, const std::unordered_set<Network::ConnectionID>& recipients)
{
    const auto it = m_Handlers.find(Core::TypeHash<TTransformType>());
    // A handler of another class under the type's identifier is no handler of the type.
    const auto handler = it == m_Handlers.end()
                             ? nullptr
                             : std::dynamic_pointer_cast<TransformTypeHandler<TTransformType>>(it->second);
    if (!handler) {
        Log(EnumLogLevel::Error) << "Failed to find Transform Type Handler" << std::endl;
        return false;
    }
    return handler->RegisterTransformData(edge, timestamp, record, recipients);
}

} // namespace VXR::TransformSystem::Service
