/*
 * Adds pass-through edges in both directions for each served edge and routes their subscription
 * changes to one shared provider per pair. Providers survive a rebuild while their edge is still
 * served, whereas the edge lookup is built anew each time.
 */
#include "Service/Backend/Generic/BackendStitching.hpp"

#include "Common/TransformSystem/TransformTypePassThrough.hpp"

#include "VXR/Core/TypeIdentity.hpp"

#include <vector>

namespace VXR::ImagePipeline::Service {

void BackendStitching::OnGraphUpdated(GraphSystem::ISubGraph& subGraph, const ServedEdges& edges)
{
    std::vector<EdgeDesc> gone;
    for (const auto& [desc, provider] : m_Providers) {
        const auto served = edges.find(desc);
        if (served == edges.end()) {
            gone.push_back(desc);
        } else {
            provider->SetEdgeData(served->second);
        }
    }
    for (const auto& desc : gone) {
        m_Providers.erase(desc);
    }
    // Cleared even for kept providers, since the loop below enters both directions again; this
    // also removes the entries of dropped ones.
    m_Edges.clear();
    const std::uint64_t type = Core::TypeHash<TransformSystem::TransformTypePassThrough>();
    for (const auto& [desc, data] : edges) {
        const auto forward = subGraph.AddEdge(desc.src, desc.dst, type);
        const auto backward = subGraph.AddEdge(desc.dst, desc.src, type);
        // Indexing inserts an empty pointer for a new edge, which the check below fills; a kept
        // provider already got its data above.
        auto& provider = m_Providers[desc];
        if (!provider) {
            provider = std::make_shared<ProviderStitching>(desc, data);
        }
        m_Edges.emplace(forward, provider);
        m_Edges.emplace(backward, provider);
    }
}

void BackendStitching::OnEdgeSubscribed(const GraphSystem::EdgeID& edge)
{
    // Edges of other backends are not in the map and are ignored.
    if (const auto it = m_Edges.find(edge); it != m_Edges.end()) {
        it->second->OnEdgeSubscribed(edge);
    }
}

void BackendStitching::OnEdgeUnsubscribed(const GraphSystem::EdgeID& edge)
{
    if (const auto it = m_Edges.find(edge); it != m_Edges.end()) {
        it->second->OnEdgeUnsubscribed(edge);
    }
}

} // namespace VXR::ImagePipeline::Service
