#pragma once

#include "VXR/Export.hpp"
#include "VXR/GraphSystem/EdgeID.hpp"

#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace VXR::SubscriptionSystem::Library {

// The edges a client holds subscriptions to, each with how many. Transform data of any other
// edge is not taken. Any thread.
class VXR_EXPORT SubscribedEdges {
public:
    bool Contains(const GraphSystem::EdgeID& edge) const;
    void Add(const GraphSystem::EdgeID& edge);
    // True when that was the edge's last subscription.
    bool Remove(const GraphSystem::EdgeID& edge);
    // Every edge, once each; none is subscribed afterwards.
    std::vector<GraphSystem::EdgeID> Clear();

private:
    mutable std::mutex m_Mutex;
    std::unordered_map<GraphSystem::EdgeID, std::size_t> m_Edges;
};

} // namespace VXR::SubscriptionSystem::Library
