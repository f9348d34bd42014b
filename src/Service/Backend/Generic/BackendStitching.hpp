#pragma once

#include "Service/Backend/Generic/BackendBase.hpp"
#include "Service/Provider/ProviderStitching.hpp"

#include "VXR/PluginSystem/Service/PluginAPI.hpp"

#include <memory>

namespace VXR::ImagePipeline::Service {

// Pass-through stitching edges whose subscriptions its providers keep.
class BackendStitching final : public BackendBase {
public:
    explicit BackendStitching(PluginSystem::Service::PluginAPI& api) : m_PluginAPI(api) {}

    void OnGraphUpdated(GraphSystem::ISubGraph& subGraph, const ServedEdges& edges) override;
    void OnGraphUpdatedPost() override {}
    void OnEdgeSubscribed(const GraphSystem::EdgeID& edge) override;
    void OnEdgeUnsubscribed(const GraphSystem::EdgeID& edge) override;

    // The provider a graph edge of the last build belongs to, or null.
    const ProviderStitching* FindProvider(const GraphSystem::EdgeID& edge) const
    {
        const auto it = m_Edges.find(edge);
        return it == m_Edges.end() ? nullptr : it->second.get();
    }

private:
    // Held like every backend's; stitching edges publish nothing.
    [[maybe_unused]] PluginSystem::Service::PluginAPI& m_PluginAPI;
    std::unordered_map<EdgeDesc, std::shared_ptr<ProviderStitching>> m_Providers;
    std::unordered_map<GraphSystem::EdgeID, std::shared_ptr<ProviderStitching>> m_Edges;
};

} // namespace VXR::ImagePipeline::Service
