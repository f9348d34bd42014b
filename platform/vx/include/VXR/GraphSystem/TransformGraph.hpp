#pragma once

#include "VXR/Export.hpp"
#include "VXR/GraphSystem/EdgeID.hpp"
#include "VXR/GraphSystem/NodeID.hpp"
#include "VXR/Resolution.hpp"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace VXR::GraphSystem {

// The coordinate-space nodes of a process, each with its picture size where known, and the
// transform edges between them, each with its transform type.
class VXR_EXPORT TransformGraph {
public:
    void AddNode(const NodeID& node, const std::optional<Resolution>& resolution);
    bool HasNode(const NodeID& node) const { return m_Nodes.contains(node); }
    // None for an unknown node and for a node without a known size.
    std::optional<Resolution> GetResolution(const NodeID& node) const;
    const std::unordered_map<NodeID, std::optional<Resolution>>& GetNodes() const { return m_Nodes; }

    void AddEdge(const EdgeID& edge, std::uint64_t transformTypeID);
    void RemoveEdge(const EdgeID& edge);
    void Clear();

    std::optional<std::uint64_t> GetTransformTypeID(const EdgeID& edge) const;
    const std::unordered_map<EdgeID, std::uint64_t>& GetEdges() const { return m_Edges; }

    // A path with the fewest edges from one node to the other; empty when from equals to, none
    // when they are not connected.
    std::optional<std::vector<EdgeID>> FindPath(const NodeID& from, const NodeID& to) const;

private:
    std::unordered_map<NodeID, std::optional<Resolution>> m_Nodes;
    std::unordered_map<EdgeID, std::uint64_t> m_Edges;
};

} // namespace VXR::GraphSystem
