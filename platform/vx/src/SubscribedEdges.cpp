/*
 * Counts the subscriptions of each edge under one mutex, so several threads can add, remove and
 * query them.
 */
#include "VXR/SubscriptionSystem/Library/SubscribedEdges.hpp"

namespace VXR::SubscriptionSystem::Library {

bool SubscribedEdges::Contains(const GraphSystem::EdgeID& edge) const
{
    const std::lock_guard lock(m_Mutex);
    return m_Edges.contains(edge);
}

void SubscribedEdges::Add(const GraphSystem::EdgeID& edge)
{
    const std::lock_guard lock(m_Mutex);
    ++m_Edges[edge];
}

bool SubscribedEdges::Remove(const GraphSystem::EdgeID& edge)
{
    const std::lock_guard lock(m_Mutex);
    const auto it = m_Edges.find(edge);
    // With a count of 2, the first call returns false and the second erases the edge and returns
    // true. An unknown edge gives false.
    if (it == m_Edges.end() || --it->second > 0) {
        return false;
    }
    m_Edges.erase(it);
    return true;
}

std::vector<GraphSystem::EdgeID> SubscribedEdges::Clear()
{
    const std::lock_guard lock(m_Mutex);
    std::vector<GraphSystem::EdgeID> edges;
    for (const auto& [edge, count] : m_Edges) {
        edges.push_back(edge);
    }
    m_Edges.clear();
    return edges;
}

} // namespace VXR::SubscriptionSystem::Library
