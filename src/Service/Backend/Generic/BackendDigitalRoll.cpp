/*
 * Keeps at most one provider, for a matrix edge and its reverse, and replaces it when the single
 * served edge changes. The other callbacks do nothing while there is no provider.
 */
#include "Service/Backend/Generic/BackendDigitalRoll.hpp"

#include "Common/TransformTypeMatrix.hpp"

#include "VXR/Core/TypeIdentity.hpp"

namespace VXR::ImagePipeline::Service {

void BackendDigitalRoll::OnGraphUpdated(GraphSystem::ISubGraph& subGraph, const ServedEdges& edges)
{
    // With zero edges, or two and more, the provider is dropped and no graph edge is added.
    if (edges.size() != 1) {
        m_Provider.reset();
        return;
    }
    const auto& [desc, data] = *edges.begin();
    const std::uint64_t type = Core::TypeHash<TransformTypeMatrix>();
    const auto forward = subGraph.AddEdge(desc.src, desc.dst, type);
    const auto backward = subGraph.AddEdge(desc.dst, desc.src, type);
    // The same edge keeps its provider and takes only the new resolutions; another edge falls
    // through to a fresh one.
    if (m_Provider && m_Provider->IsHandlerForEdge(desc)) {
        m_Provider->SetResolution(data.src, data.dst);
        return;
    }
    // Releases this backend's hold on the old provider before the new one is constructed.
    m_Provider.reset();
    m_Provider = std::make_shared<ProviderDigitalRoll>(m_PluginAPI, forward, backward, data);
    m_Provider->Setup();
}

void BackendDigitalRoll::OnGraphUpdatedPost()
{
    if (m_Provider) {
        m_Provider->RegisterUnpublishedTransformDataForSubscribedEdges();
    }
}

void BackendDigitalRoll::OnEdgeSubscribed(const GraphSystem::EdgeID& edge)
{
    if (m_Provider) {
        m_Provider->OnEdgeSubscribed(edge);
    }
}

void BackendDigitalRoll::OnEdgeUnsubscribed(const GraphSystem::EdgeID& edge)
{
    if (m_Provider) {
        m_Provider->OnEdgeUnsubscribed(edge);
    }
}

} // namespace VXR::ImagePipeline::Service
