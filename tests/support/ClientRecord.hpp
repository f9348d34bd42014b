#pragma once

#include "LibraryBase/TransformSystem/TransformTypeHandler.hpp"

#include "VXR/Core/TypeIdentity.hpp"
#include "VXR/GraphSystem/EdgeID.hpp"
#include "VXR/PluginSystem/Library/ClientHost.hpp"

#include <memory>

namespace VXR::Testing {

// The record the client host holds for the edge, or null. On the host's core context thread.
template <typename T>
std::shared_ptr<const T> ClientRecord(PluginSystem::Library::ClientHost& host, const GraphSystem::EdgeID& edge)
{
    const auto& handlers = host.GetTransformTypeManager().GetTransformTypeHandlers();
    const auto it = handlers.find(Core::TypeHash<T>());
    using Handler = TransformSystem::TransformTypeHandler<T>;
    const auto* handler = it == handlers.end() ? nullptr : dynamic_cast<const Handler*>(it->second.get());
    return handler == nullptr ? nullptr : handler->GetCache().GetTransformData(edge);
}

} // namespace VXR::Testing
