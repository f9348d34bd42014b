#pragma once

#include "VXR/Export.hpp"
#include "VXR/GraphSystem/EdgeID.hpp"
#include "VXR/GraphSystem/TransformGraph.hpp"
#include "VXR/Network/ConnectionID.hpp"
#include "VXR/TransformSystem/Service/TransformTypeManager.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace VXR::SubscriptionSystem::Service {

// One client's subscription to one edge.
struct SubscriptionData {
    Network::ConnectionID connection = 0;
    GraphSystem::EdgeID edge;
};

// Who subscribed to which edge. Core context thread only.
class VXR_EXPORT SubscriptionManager {
public:
    using SubscriptionID = std::uint32_t;
    using SubscriptionTable = std::unordered_map<SubscriptionID, SubscriptionData>;
    using EdgeIndex = std::unordered_map<GraphSystem::EdgeID, std::unordered_set<SubscriptionID>>;

    SubscriptionManager(const GraphSystem::TransformGraph& graph, TransformSystem::Service::TransformTypeManager& types)
        : m_Graph(graph), m_TransformTypes(types)
    {}
    SubscriptionManager(const SubscriptionManager&) = delete;
    SubscriptionManager& operator=(const SubscriptionManager&) = delete;

    // Defined with the publishing templates (ServiceBase/SubscriptionSystem/SubscriptionManager.hpp).
    template <typename TTransformType>
    bool RegisterTransformData(
        const GraphSystem::EdgeID& edge, std::int32_t timestamp, const std::shared_ptr<TTransformType>& record);

    // A new subscription of the connection; none for an edge the graph does not hold.
    std::optional<SubscriptionID> Subscribe(Network::ConnectionID connection, const GraphSystem::EdgeID& edge);
    // The edge of the removed subscription when that was the edge's last one.
    struct Removal {
        bool found = false;
        std::optional<GraphSystem::EdgeID> lastOfEdge;
    };
    // Only the connection that made a subscription may drop it.
    Removal Unsubscribe(Network::ConnectionID connection, SubscriptionID id);
    // Drops every subscription of the connection; the edges that lost their last one, in no order.
    std::vector<GraphSystem::EdgeID> RemoveConnection(Network::ConnectionID connection);
    // Drops the subscriptions of edges the graph no longer holds; the edges, as above.
    std::vector<GraphSystem::EdgeID> RemoveMissingEdges();

    std::size_t GetSubscriptionCount(const GraphSystem::EdgeID& edge) const;
    std::size_t GetConnectionSubscriptionCount(Network::ConnectionID connection) const;
    const SubscriptionTable& GetSubscriptions() const { return m_Subscriptions; }
    const EdgeIndex& GetEdgeIndex() const { return m_EdgeIndex; }
    const GraphSystem::TransformGraph& GetGraph() const { return m_Graph; }
    TransformSystem::Service::TransformTypeManager& GetTransformTypeManager() { return m_TransformTypes; }

protected:
    // Open to tests that build disagreeing containers.
    SubscriptionTable m_Subscriptions;
    EdgeIndex m_EdgeIndex;

private:
    bool Erase(SubscriptionID id, std::optional<GraphSystem::EdgeID>& lastOfEdge);
    std::vector<GraphSystem::EdgeID> EraseWhere(const std::function<bool(const SubscriptionData&)>& match);

    const GraphSystem::TransformGraph& m_Graph;
    TransformSystem::Service::TransformTypeManager& m_TransformTypes;
    std::unordered_map<Network::ConnectionID, std::size_t> m_PerConnection;
    SubscriptionID m_NextID = 1;
};

} // namespace VXR::SubscriptionSystem::Service
