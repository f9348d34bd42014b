#pragma once

#include "Service/Backend/KORVEX8/Backend.hpp"
#include "Service/Backend/KORVEX8/DriverQueryBase.hpp"
#include "Service/Backend/KORVEX8/ResolutionData.hpp"
#include "Service/Backend/KORVEX8/TransformEdge.hpp"
#include "Service/Backend/KORVEX8/TransformInfo.hpp"
#include "Service/Backend/KORVEX8/TransformTranscoderBase.hpp"

#include "VXR/GraphSystem/EdgeID.hpp"
#include "VXR/GraphSystem/ISubGraph.hpp"
#include "VXR/GraphSystem/NodeID.hpp"
#include "VXR/PluginSystem/Service/PluginAPI.hpp"

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace VXR::ImagePipeline::Service {

// Joins the graph's edges to the driver's transforms: one transcoder per edge, serving both of
// its directions, and one driver query per driver transform, however many edges read it, so that
// its registration and mapping exist once. Holds one build of the graph. Core context thread only.
class TransformTranscoderManager {
public:
    TransformTranscoderManager(Backend& backend, PluginSystem::Service::PluginAPI& pluginAPI);
    TransformTranscoderManager(const TransformTranscoderManager&) = delete;
    TransformTranscoderManager& operator=(const TransformTranscoderManager&) = delete;

    // Creates the edge's transcoder, which adds the edge to the sub-graph in both directions.
    // Throws VXR::Exception::Base on an edge no transcoder can serve.
    void RegisterBidirectionalEdge(GraphSystem::ISubGraph& subGraph, const TransformEdge& edge,
        const GraphSystem::NodeID& srcNode, const GraphSystem::NodeID& dstNode, const ResolutionData& resolutions);

    void RegisterToEdge(const GraphSystem::EdgeID& edge);
    void UnregisterFromEdge(const GraphSystem::EdgeID& edge);

    // The driver has new data for the transform: (succeeded, the data's layout changed and the
    // graph must be built anew).
    std::pair<bool, bool> UpdateSubscribedEdges(const TransformInfo& info);

    // Unsubscribes every direction and forgets every transcoder and driver query.
    bool UnregisterEverything();

private:
    struct TranscoderEntry {
        std::shared_ptr<TransformTranscoderBase> transcoder;
        // Only the concrete class can tell whether a busy driver refused one of its subscriptions.
        bool (*hasRefusedSubscription)(const TransformTranscoderBase&);
    };

    std::shared_ptr<DriverQueryBase> FindDriverQuery(const TransformInfo& info);

    template <typename TDriverQuery>
    std::shared_ptr<TDriverQuery> GetOrCreateDriverQuery(const TransformInfo& info, const TransformEdge& edge);

    template <typename TTranscoder>
    void CreateTranscoder(GraphSystem::ISubGraph& subGraph, const TransformEdge& edge,
        const GraphSystem::NodeID& srcNode, const GraphSystem::NodeID& dstNode, const ResolutionData& resolutions);

    template <std::uint64_t N>
    void CreateTableTranscoder(GraphSystem::ISubGraph& subGraph, const TransformEdge& edge,
        const GraphSystem::NodeID& srcNode, const GraphSystem::NodeID& dstNode, const ResolutionData& resolutions);

    PluginSystem::Service::PluginAPI& m_PluginAPI;
    Backend& m_Backend;
    std::list<std::weak_ptr<DriverQueryBase>> m_DriverQueryCache;
    std::unordered_map<GraphSystem::EdgeID, std::shared_ptr<TransformTranscoderBase>> m_Transcoders;
    std::unordered_map<std::shared_ptr<DriverQueryBase>, std::vector<TranscoderEntry>> m_DriverQueryTranscoders;
    bool m_UnregisteringEverything = false;
};

} // namespace VXR::ImagePipeline::Service
