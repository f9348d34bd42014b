/*
 * Builds a graph from nodes for spaces, nodes known by an identifier string, and edges between
 * nodes already present. Identifier numbers come from a table behind a pointer, which clearing the
 * graph leaves alone, so an identifier keeps its number when the graph is filled again. Nodes must
 * go in before their edges, since both ends are looked up first.
 */
#include "VXR/GraphSystem/SubGraph.hpp"

#include "Common/Assert.hpp"

#include <limits>

namespace VXR::GraphSystem {

ISubGraph::~ISubGraph() = default;

void SubGraph::Clear()
{
    m_Graph.Clear();
    m_Anonymous.clear();
}

NodeID SubGraph::AddNode(const Space& space, const std::optional<Resolution>& resolution)
{
    const NodeID node(space);
    m_Graph.AddNode(node, resolution);
    return node;
}

NodeID SubGraph::AddAnonymousNode(std::uint32_t coordinateTypeID, const std::string& identifier)
{
    if (coordinateTypeID > std::numeric_limits<std::uint8_t>::max()) {
        VXR::Assert(false, "SubGraph: Unknown coordinate type '" + std::to_string(coordinateTypeID) + "'");
    }
    // The last numbers are the marks of anonymous and unset nodes' kinds, never node numbers.
    const auto known = m_Numbers->find(identifier);
    if (known == m_Numbers->end() && m_Numbers->size() >= NodeID::kKindAnonymous) {
        VXR::Assert(false, "SubGraph: Too many anonymous nodes!");
    }
    // A new number is the table's size before the insertion: the first identifier gets 0, the
    // second 1.
    const std::uint16_t number = known != m_Numbers->end()
                                     ? known->second
                                     : m_Numbers->emplace(identifier, static_cast<std::uint16_t>(m_Numbers->size())).first->second;
    const NodeID node = NodeID::Anonymous(number, static_cast<std::uint8_t>(coordinateTypeID));
    // Repeated use of an identifier since the last Clear adds nothing more to the graph.
    if (m_Anonymous.emplace(identifier, number).second) {
        m_Graph.AddNode(node, std::nullopt);
    }
    return node;
}

EdgeID SubGraph::AddEdge(const NodeID& src, const NodeID& dst, std::uint64_t transformTypeID)
{
    if (!m_Graph.HasNode(src) || !m_Graph.HasNode(dst)) {
        VXR::Assert(false, "SubGraph: Edge between unknown nodes: " + src.ToString() + " -> " + dst.ToString());
    }
    // Parallel edges differ by index: with 0 and 1 taken, the new edge gets 2. The counter is
    // wider than the 8-bit index, so 256 is noticed instead of wrapping to 0.
    unsigned index = 0;
    while (m_Graph.GetTransformTypeID(EdgeID(src, dst, static_cast<std::uint8_t>(index)))) {
        ++index;
        if (index > std::numeric_limits<std::uint8_t>::max()) {
            VXR::Assert(false, "SubGraph: Too many edges between " + src.ToString() + " and " + dst.ToString());
        }
    }
    const EdgeID edge(src, dst, static_cast<std::uint8_t>(index));
    m_Graph.AddEdge(edge, transformTypeID);
    return edge;
}

} // namespace VXR::GraphSystem
