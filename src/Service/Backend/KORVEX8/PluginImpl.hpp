#pragma once

#include "Service/Backend/KORVEX8/Backend.hpp"
#include "Service/Backend/KORVEX8/IPluginImpl.hpp"
#include "Service/Backend/KORVEX8/ResolutionData.hpp"
#include "Service/Backend/KORVEX8/TransformEdge.hpp"
#include "Service/Backend/KORVEX8/TransformStep.hpp"
#include "Service/Backend/KORVEX8/TransformStepResolver.hpp"
#include "Service/Backend/KORVEX8/TransformTranscoderManager.hpp"

#include "VXR/GraphSystem/ISubGraph.hpp"
#include "VXR/GraphSystem/NodeID.hpp"
#include "VXR/GraphSystem/Space.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace VXR::ImagePipeline::Service {

// Keeps the host's transform graph in step with the KORVEX8 camera driver. Core context
// thread only.
class PluginImpl : public IPluginImpl {
public:
    using Channels = TransformStepResolver::Channels;
    using NodeMap = std::unordered_map<std::string, std::unordered_set<VXR::SpaceIndex>>;

    // Throws when the driver cannot be opened.
    PluginImpl(VXR::PluginSystem::Service::PluginAPI& api, sdbus::Bus& bus);
    PluginImpl(const PluginImpl&) = delete;
    PluginImpl& operator=(const PluginImpl&) = delete;
    // Releases the transcoders' driver registrations before the driver is closed.
    ~PluginImpl() override;

    void OnSetup() override;
    void OnTeardown() override;
    void OnEdgeSubscribed(const VXR::GraphSystem::EdgeID& edge) override;
    void OnEdgeUnsubscribed(const VXR::GraphSystem::EdgeID& edge) override;

    // True on success and when there is nothing to build.
    bool DestroyAndRebuildGraph();
    void OnGraphUpdated(const Backend::UpdateDetails& details);

    bool ParseTransformNodesAndEdges(
        const Channels& channels, std::vector<TransformStep>& steps, std::vector<TransformEdge>& edges, NodeMap& nodes);
    // False, with nothing registered, when the driver's size records cannot be read.
    bool RegisterNodesAndEdges(VXR::GraphSystem::ISubGraph& subGraph, const Channels& channels, const NodeMap& nodes,
        const std::vector<TransformEdge>& edges);
    VXR::GraphSystem::NodeID RegisterNode(VXR::GraphSystem::ISubGraph& subGraph, const std::string& name,
        VXR::SpaceIndex index, const ResolutionData& resolutions);

private:
    // DestroyAndRebuildGraph, with a build that throws counted as failed and leaving an empty graph.
    bool RebuildGraph();
    void UpdateWithEmptyGraph();

    VXR::PluginSystem::Service::PluginAPI& m_PluginAPI;
    // Kept for the device's bus services; no operation here calls them.
    [[maybe_unused]] sdbus::Bus& m_Bus;
    Backend m_Backend;
    TransformTranscoderManager m_TranscoderManager;
    TransformStepResolver m_StepResolver;
};

} // namespace VXR::ImagePipeline::Service
