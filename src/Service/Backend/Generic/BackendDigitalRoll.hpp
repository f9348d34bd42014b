#pragma once

#include "Service/Backend/Generic/BackendBase.hpp"
#include "Service/Provider/ProviderDigitalRoll.hpp"

#include "VXR/PluginSystem/Service/PluginAPI.hpp"

#include <memory>

namespace VXR::ImagePipeline::Service {

// One digital-roll matrix edge pair, served only when exactly one edge is asked for.
class BackendDigitalRoll final : public BackendBase {
public:
    explicit BackendDigitalRoll(PluginSystem::Service::PluginAPI& api) : m_PluginAPI(api) {}

    void OnGraphUpdated(GraphSystem::ISubGraph& subGraph, const ServedEdges& edges) override;
    void OnGraphUpdatedPost() override;
    void OnEdgeSubscribed(const GraphSystem::EdgeID& edge) override;
    void OnEdgeUnsubscribed(const GraphSystem::EdgeID& edge) override;

private:
    PluginSystem::Service::PluginAPI& m_PluginAPI;
    std::shared_ptr<ProviderDigitalRoll> m_Provider;
};

} // namespace VXR::ImagePipeline::Service
