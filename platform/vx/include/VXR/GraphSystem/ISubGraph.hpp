#pragma once

#include "VXR/Export.hpp"
#include "VXR/GraphSystem/EdgeID.hpp"
#include "VXR/GraphSystem/NodeID.hpp"
#include "VXR/GraphSystem/Space.hpp"
#include "VXR/Resolution.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace VXR::GraphSystem {

// The part of the transform graph that one plugin builds, while it builds it.
class VXR_EXPORT ISubGraph {
public:
    ISubGraph() = default;
    ISubGraph(const ISubGraph&) = delete;
    ISubGraph& operator=(const ISubGraph&) = delete;
    virtual ~ISubGraph();

    // Removes every node and edge.
    virtual void Clear() = 0;
    // Adding a node again replaces its resolution.
    virtual NodeID AddNode(const Space& space, const std::optional<Resolution>& resolution) = 0;
    // The same identifier gives the same node.
    virtual NodeID AddAnonymousNode(std::uint32_t coordinateTypeID, const std::string& identifier) = 0;
    // A directed edge between two nodes of this sub-graph; parallel edges get the next index.
    virtual EdgeID AddEdge(const NodeID& src, const NodeID& dst, std::uint64_t transformTypeID) = 0;
};

} // namespace VXR::GraphSystem
