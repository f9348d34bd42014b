#pragma once

// The subscription manager's publishing template, compiled into whoever publishes.

#include "Common/Log/Log.hpp"
#include "ServiceBase/TransformSystem/TransformTypeManager.hpp"

#include "VXR/Core/TypeIdentity.hpp"
#include "VXR/SubscriptionSystem/Service/SubscriptionManager.hpp"

#include <memory>
#include <unordered_set>

namespace VXR::SubscriptionSystem::Service {

template <typename TTransformType>
bool SubscriptionManager::RegisterTransformData(
    const GraphSystem::EdgeID& edge, std::int32_t timestamp, const std::shared_ptr<TTransformType>& record)
{
    const auto type = m_Graph.GetTransformTypeID(edge);
    if (!type) {
        Log(EnumLogLevel::Error) << "Can not register the transform data since edge data is missing for edge with ID: '"
                                 << edge.ToString() << "'" << std::endl;
        return false;
    }
    if (*type != Core::TypeHash<TTransformType>()) {
        Log(EnumLogLevel::Error)
            << "Can not register the transform data since the transform data does not belong to the edge with ID: '"
            << edge.ToString() << "'" << std::endl;
        return false;
    }
    const auto indexed = m_EdgeIndex.find(edge);
    if (indexed == m_EdgeIndex.end()) {
        Log(EnumLogLevel::Error)
            << "Can not register the transform data since no client is subscribed to the edge with ID: '"
            << edge.ToString() << "'" << std::endl;
        return false;
    }
    std::unordered_set<Network::ConnectionID> recipients;
    for (const SubscriptionID id : indexed->second) {
        const auto found = m_Subscriptions.find(id);
        if (found == m_Subscriptions.end()) {
            Log(EnumLogLevel::Error) << "Mismatch between subscription containers! The subscription with ID: '" << id
                                     << "' registered to edge with ID: '" << edge.ToString() << " does not exist!"
                                     << std::endl;
            continue;
        }
        recipients.insert(found->second.connection);
    }
    return m_TransformTypes.RegisterTransformData(edge, timestamp, record, recipients);
}

} // namespace VXR::SubscriptionSystem::Service
