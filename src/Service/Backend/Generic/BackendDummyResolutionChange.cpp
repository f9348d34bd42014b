/*
 * Adds a pass-through edge in each direction for every served edge on each rebuild. The
 * resolutions that come with the edges are not read, and no provider is created.
 */
#include "Service/Backend/Generic/BackendDummyResolutionChange.hpp"

#include "Common/TransformSystem/TransformTypePassThrough.hpp"

#include "VXR/Core/TypeIdentity.hpp"

namespace VXR::ImagePipeline::Service {

void BackendDummyResolutionChange::OnGraphUpdated(GraphSystem::ISubGraph& subGraph, const ServedEdges& edges)
{
    const std::uint64_t type = Core::TypeHash<TransformSystem::TransformTypePassThrough>();
    for (const auto& [desc, data] : edges) {
        subGraph.AddEdge(desc.src, desc.dst, type);
        subGraph.AddEdge(desc.dst, desc.src, type);
    }
}

} // namespace VXR::ImagePipeline::Service
