#pragma once

#include "VXR/Export.hpp"
#include "VXR/GraphSystem/EdgeID.hpp"
#include "VXR/GraphSystem/NodeID.hpp"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace VXR::GraphSystem {

// The transform edges a process knows, each with its transform type.
class VXR_EXPORT TransformGraph {
public:
    void AddEdge(const EdgeID& edge, std::uint64_t transformTypeID);
    void RemoveEdge(const EdgeID& edge);
    void Clear();

    std::optional<std::uint64_t> GetTransformTypeID(const EdgeID& edge) const;
    const std::unordered_map<EdgeID, std::uint64_t>& GetEdges() const { return m_Edges; }

    // A path with the fewest edges from one node to the other; empty when from equals to, none
    // when they are not connected.
    std::optional<std::vector<EdgeID>> FindPath(const NodeID& from, const NodeID& to) const;

private:
    std::unordered_map<EdgeID, std::uint64_t> m_Edges;
};

} // namespace VXR::GraphSystem
