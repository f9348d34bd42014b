#pragma once

// The plugin API's publishing template, compiled into whoever publishes.

#include "Common/Assert.hpp"
#include "ServiceBase/SubscriptionSystem/SubscriptionManager.hpp"

#include "VXR/PluginSystem/Service/PluginAPI.hpp"

#include <memory>

namespace VXR::PluginSystem::Service {

template <typename TTransformType>
bool PluginAPI::RegisterTransformData(
    const GraphSystem::EdgeID& edge, std::int32_t timestamp, std::unique_ptr<TTransformType>&& record) const
{
    VerifyAPICall();
    VXR::Assert(record != nullptr, "Transform data pointer is null!");
    const std::shared_ptr<TTransformType> shared = std::move(record);
    return GetSubscriptionManager().RegisterTransformData(edge, timestamp, shared);
}

} // namespace VXR::PluginSystem::Service
