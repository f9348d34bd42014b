#pragma once

#include "VXR/Export.hpp"
#include "VXR/GraphSystem/ISubGraph.hpp"
#include "VXR/GraphSystem/TransformGraph.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace VXR::GraphSystem {

// A sub-graph that builds a transform graph of its own.
class VXR_EXPORT SubGraph final : public ISubGraph {
public:
    void Clear() override;
    NodeID AddNode(const Space& space, const std::optional<Resolution>& resolution) override;
    NodeID AddAnonymousNode(std::uint32_t coordinateTypeID, const std::string& identifier) override;
    EdgeID AddEdge(const NodeID& src, const NodeID& dst, std::uint64_t transformTypeID) override;

    const TransformGraph& GetGraph() const { return m_Graph; }
    // The identifier each anonymous node was made for, by its number.
    const std::unordered_map<std::string, std::uint16_t>& GetAnonymousNodes() const { return m_Anonymous; }

private:
    TransformGraph m_Graph;
    std::unordered_map<std::string, std::uint16_t> m_Anonymous;
};

} // namespace VXR::GraphSystem
