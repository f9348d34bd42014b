#pragma once

#include "Service/Backend/KORVEX8/TransformEdge.hpp"

#include "VXR/GraphSystem/ISubGraph.hpp"
#include "VXR/GraphSystem/NodeID.hpp"
#include "VXR/PluginSystem/Service/PluginAPI.hpp"

#include <memory>
#include <vector>

namespace VXR::ImagePipeline::Service {

// What a transcoder is made from; it refers to its maker's objects only.
struct TranscoderSetupDataBase {
    const TransformEdge& edge;
    GraphSystem::ISubGraph& subGraph;
    PluginSystem::Service::PluginAPI& pluginAPI;
    const GraphSystem::NodeID& srcNode;
    const GraphSystem::NodeID& dstNode;
};

// With the edge's driver queries, one per transform descriptor, in descriptor order.
template <typename TDriverQuery>
struct TranscoderSetupData : TranscoderSetupDataBase {
    const std::vector<std::shared_ptr<TDriverQuery>>& driverQueries;
};

} // namespace VXR::ImagePipeline::Service
