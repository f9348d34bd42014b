#pragma once

#include "Service/Backend/Generic/BackendBase.hpp"
#include "Service/Provider/ProviderBuiltinTransform.hpp"

#include "VXR/PluginSystem/Service/PluginAPI.hpp"

#include <memory>

namespace VXR::ImagePipeline::Service {

// Built-in transforms from the data caches of the served edges' space index, one provider per
// served edge whose device exists. Its owner registers the built-in transform type.
class BackendBuiltinTransform final : public BackendBase {
public:
    explicit BackendBuiltinTransform(PluginSystem::Service::PluginAPI& api) : m_PluginAPI(api) {}

    void OnGraphUpdated(GraphSystem::ISubGraph& subGraph, const ServedEdges& edges) override;
    void OnGraphUpdatedPost() override;
    void OnEdgeSubscribed(const GraphSystem::EdgeID& edge) override;
    void OnEdgeUnsubscribed(const GraphSystem::EdgeID& edge) override;

private:
    PluginSystem::Service::PluginAPI& m_PluginAPI;
    std::unordered_map<EdgeDesc, std::shared_ptr<ProviderBuiltinTransform>> m_Providers;
};

} // namespace VXR::ImagePipeline::Service
