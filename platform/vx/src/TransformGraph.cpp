/*
 * Keeps a directed graph as two maps, nodes with an optional resolution and edges with a transform
 * type ID, and finds shortest paths over it. The two maps are independent: adding an edge does not
 * add its end nodes, and FindPath reads only the edges.
 */
#include "VXR/GraphSystem/TransformGraph.hpp"

#include <algorithm>
#include <deque>

namespace VXR::GraphSystem {

void TransformGraph::AddNode(const NodeID& node, const std::optional<Resolution>& resolution)
{
    m_Nodes[node] = resolution;
}

std::optional<Resolution> TransformGraph::GetResolution(const NodeID& node) const
{
    // An empty result means either an unknown node or a known one stored without a resolution;
    // callers cannot tell them apart.
    const auto it = m_Nodes.find(node);
    return it == m_Nodes.end() ? std::nullopt : it->second;
}

void TransformGraph::AddEdge(const EdgeID& edge, std::uint64_t transformTypeID)
{
    m_Edges[edge] = transformTypeID;
}

void TransformGraph::RemoveEdge(const EdgeID& edge)
{
    m_Edges.erase(edge);
}

void TransformGraph::Clear()
{
    m_Nodes.clear();
    m_Edges.clear();
}

std::optional<std::uint64_t> TransformGraph::GetTransformTypeID(const EdgeID& edge) const
{
    const auto it = m_Edges.find(edge);
    if (it == m_Edges.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<std::vector<EdgeID>> TransformGraph::FindPath(const NodeID& from, const NodeID& to) const
{
    // An empty path is a success, unlike nullopt; the node need not be in the graph.
    if (from == to) {
        return std::vector<EdgeID>{};
    }
    std::unordered_map<NodeID, std::vector<EdgeID>> outgoing;
    for (const auto& [edge, type] : m_Edges) {
        outgoing[edge.GetSrcNodeID()].push_back(edge);
    }
    // Ties between equally short paths go the same way on every run.
    for (auto& [node, edges] : outgoing) {
        std::sort(edges.begin(), edges.end(), [](const EdgeID& a, const EdgeID& b) { return a.ToString() < b.ToString(); });
    }
    // Breadth-first search: the first edge to reach a node lies on a shortest path, so later ones
    // are skipped and cycles end.
    std::unordered_map<NodeID, EdgeID> reachedBy;
    std::deque<NodeID> queue{from};
    while (!queue.empty()) {
        const NodeID node = queue.front();
        queue.pop_front();
        for (const EdgeID& edge : outgoing[node]) {
            const NodeID& next = edge.GetDstNodeID();
            if (next == from || reachedBy.contains(next)) {
                continue;
            }
            reachedBy.emplace(next, edge);
            if (next == to) {
                std::vector<EdgeID> path;
                // Walks back from the target over the recorded edges, so A-B-C is collected as
                // B-C, A-B and then reversed.
                for (NodeID at = to; at != from; at = reachedBy.at(at).GetSrcNodeID()) {
                    path.push_back(reachedBy.at(at));
                }
                std::reverse(path.begin(), path.end());
                return path;
            }
            queue.push_back(next);
        }
    }
    return std::nullopt;
}

} // namespace VXR::GraphSystem
