/*
 * Declares a backend whose only work happens during a graph rebuild.
 */
#pragma once

#include "Service/Backend/Generic/BackendBase.hpp"

#include "VXR/PluginSystem/Service/PluginAPI.hpp"

namespace VXR::ImagePipeline::Service {

// Pass-through edges only; it keeps nothing.
class BackendDummyResolutionChange final : public BackendBase {
public:
    explicit BackendDummyResolutionChange(PluginSystem::Service::PluginAPI& api) : m_PluginAPI(api) {}

    void OnGraphUpdated(GraphSystem::ISubGraph& subGraph, const ServedEdges& edges) override;
    // Rebuilds leave no state here, so there is nothing to publish afterwards and nothing for a
    // subscription change to update.
    void OnGraphUpdatedPost() override {}
    void OnEdgeSubscribed(const GraphSystem::EdgeID&) override {}
    void OnEdgeUnsubscribed(const GraphSystem::EdgeID&) override {}

private:
    [[maybe_unused]] PluginSystem::Service::PluginAPI& m_PluginAPI;
};

} // namespace VXR::ImagePipeline::Service
