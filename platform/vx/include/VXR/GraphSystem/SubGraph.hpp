#pragma once

#include "VXR/Export.hpp"
#include "VXR/GraphSystem/ISubGraph.hpp"
#include "VXR/GraphSystem/TransformGraph.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace VXR::GraphSystem {

// The number each anonymous node identifier was given, kept across builds.
using AnonymousNodeNumbers = std::unordered_map<std::string, std::uint16_t>;

// A sub-graph that builds a transform graph of its own. Builds that share the numbers give an
// identifier the same node every time, whatever else each build holds and in whatever order
// it is added: providers keep the edges of the build that made them.
class VXR_EXPORT SubGraph final : public ISubGraph {
public:
    explicit SubGraph(std::shared_ptr<AnonymousNodeNumbers> numbers = std::make_shared<AnonymousNodeNumbers>())
        : m_Numbers(std::move(numbers))
    {}

    void Clear() override;
    NodeID AddNode(const Space& space, const std::optional<Resolution>& resolution) override;
    NodeID AddAnonymousNode(std::uint32_t coordinateTypeID, const std::string& identifier) override;
    EdgeID AddEdge(const NodeID& src, const NodeID& dst, std::uint64_t transformTypeID) override;

    const TransformGraph& GetGraph() const { return m_Graph; }
    // The anonymous nodes of this build, by identifier.
    const AnonymousNodeNumbers& GetAnonymousNodes() const { return m_Anonymous; }

private:
    TransformGraph m_Graph;
    std::shared_ptr<AnonymousNodeNumbers> m_Numbers;
    AnonymousNodeNumbers m_Anonymous;
};

} // namespace VXR::GraphSystem
