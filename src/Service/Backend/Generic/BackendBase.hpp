#pragma once

#include "Service/Backend/Generic/EdgeData.hpp"
#include "Service/Backend/Generic/EdgeDesc.hpp"

#include "VXR/GraphSystem/EdgeID.hpp"
#include "VXR/GraphSystem/ISubGraph.hpp"

#include <unordered_map>

namespace VXR::ImagePipeline::Service {

using ServedEdges = std::unordered_map<EdgeDesc, EdgeData>;

// A source of transform edges: told of every graph rebuild with the edges it is to serve,
// once more after it, and of every subscription change of a graph edge. Core context thread.
class BackendBase {
public:
    virtual ~BackendBase() = default;
    virtual void OnGraphUpdated(GraphSystem::ISubGraph& subGraph, const ServedEdges& edges) = 0;
    virtual void OnGraphUpdatedPost() = 0;
    virtual void OnEdgeSubscribed(const GraphSystem::EdgeID& edge) = 0;
    virtual void OnEdgeUnsubscribed(const GraphSystem::EdgeID& edge) = 0;

protected:
    BackendBase() = default;
    BackendBase(const BackendBase&) = default;
    BackendBase& operator=(const BackendBase&) = default;
};

} // namespace VXR::ImagePipeline::Service
