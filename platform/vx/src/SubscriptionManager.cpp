/*
 * Keeps the daemon's subscriptions and finds the handler that sends an edge's transforms to a
 * connection. Each subscription is stored under its ID, and also counted in an index by edge and
 * in a counter by connection, so that both questions are answered without a scan. Insertions and
 * removals must change all three together. Removals report the edges that lost their last
 * subscription, so that the caller can announce them.
 */
#include "VXR/SubscriptionSystem/Service/SubscriptionManager.hpp"

#include "VXR/TransformSystem/Service/ITransformTypeHandlerService.hpp"


namespace VXR::TransformSystem::Service {

ITransformTypeHandlerService::~ITransformTypeHandlerService() = default;
TransformTypeManager::~TransformTypeManager() = default;

// False means that the type has no handler, that its handler cannot send on request, or that the
// handler itself returned false.
bool TransformTypeManager::SendAllTransforms(
    std::uint64_t transformTypeID, const GraphSystem::EdgeID& edge, Network::ConnectionID connection)
{
    const auto it = m_Handlers.find(transformTypeID);
    if (it == m_Handlers.end()) {
        return false;
    }
    // Held until the send is done, should the type be unregistered meanwhile.
    const std::shared_ptr<ITransformTypeHandler> handler = it->second;
    auto* service = dynamic_cast<ITransformTypeHandlerService*>(handler.get());
    return service != nullptr && service->SendAllTransforms(edge, connection);
}

} // namespace VXR::TransformSystem::Service

namespace VXR::SubscriptionSystem::Service {

std::optional<SubscriptionManager::SubscriptionID> SubscriptionManager::Subscribe(
    Network::ConnectionID connection, const GraphSystem::EdgeID& edge)
{
    // An edge that the graph does not hold gets no subscription, and no ID is used up.
    if (!m_Graph.GetTransformTypeID(edge)) {
        return std::nullopt;
    }
    // Zero is never handed out; an ID still in use is skipped.
    while (m_NextID == 0 || m_Subscriptions.contains(m_NextID)) {
        ++m_NextID;
    }
    // With 7 and 8 still in use and the counter at 7, the new ID is 9 and the counter moves on to
    // 10.
    const SubscriptionID id = m_NextID++;
    m_Subscriptions.emplace(id, SubscriptionData{connection, edge});
    m_EdgeIndex[edge].insert(id);
    ++m_PerConnection[connection];
    return id;
}

// Removes one subscription from all three tables. lastOfEdge is written only if no other
// subscription to the edge remains, so the caller must pass it in empty.
bool SubscriptionManager::Erase(SubscriptionID id, std::optional<GraphSystem::EdgeID>& lastOfEdge)
{
    const auto it = m_Subscriptions.find(id);
    if (it == m_Subscriptions.end()) {
        return false;
    }
    // Copied, because the entry it comes from is erased before the edge index is searched.
    const GraphSystem::EdgeID edge = it->second.edge;
    const auto counted = m_PerConnection.find(it->second.connection);
    if (counted != m_PerConnection.end() && --counted->second == 0) {
        m_PerConnection.erase(counted);
    }
    m_Subscriptions.erase(it);
    const auto indexed = m_EdgeIndex.find(edge);
    if (indexed != m_EdgeIndex.end()) {
        indexed->second.erase(id);
        if (indexed->second.empty()) {
            m_EdgeIndex.erase(indexed);
            lastOfEdge = edge;
        }
    }
    return true;
}

SubscriptionManager::Removal SubscriptionManager::Unsubscribe(Network::ConnectionID connection, SubscriptionID id)
{
    Removal removal;
    const auto it = m_Subscriptions.find(id);
    // An ID that belongs to another connection is treated like an unknown one, so a client can end
    // only its own subscriptions.
    if (it == m_Subscriptions.end() || it->second.connection != connection) {
        return removal;
    }
    removal.found = Erase(id, removal.lastOfEdge);
    return removal;
}

std::vector<GraphSystem::EdgeID> SubscriptionManager::EraseWhere(const std::function<bool(const SubscriptionData&)>& match)
{
    // IDs are collected first, since Erase changes the map that this loop walks.
    std::vector<SubscriptionID> ids;
    for (const auto& [id, data] : m_Subscriptions) {
        if (match(data)) {
            ids.push_back(id);
        }
    }
    std::vector<GraphSystem::EdgeID> edges;
    for (const SubscriptionID id : ids) {
        std::optional<GraphSystem::EdgeID> last;
        Erase(id, last);
        // An edge with two matching subscriptions is reported once, on the second removal; one
        // that a remaining subscription still uses is not reported.
        if (last) {
            edges.push_back(*last);
        }
    }
    return edges;
}

std::vector<GraphSystem::EdgeID> SubscriptionManager::RemoveConnection(Network::ConnectionID connection)
{
    return EraseWhere([connection](const SubscriptionData& data) { return data.connection == connection; });
}

// Compares against the graph as it is at the time of the call, so it belongs after a graph change,
// not before.
std::vector<GraphSystem::EdgeID> SubscriptionManager::RemoveMissingEdges()
{
    return EraseWhere([this](const SubscriptionData& data) { return !m_Graph.GetTransformTypeID(data.edge); });
}

std::size_t SubscriptionManager::GetSubscriptionCount(const GraphSystem::EdgeID& edge) const
{
    const auto it = m_EdgeIndex.find(edge);
    return it == m_EdgeIndex.end() ? 0 : it->second.size();
}

std::size_t SubscriptionManager::GetConnectionSubscriptionCount(Network::ConnectionID connection) const
{
    const auto it = m_PerConnection.find(connection);
    return it == m_PerConnection.end() ? 0 : it->second;
}

} // namespace VXR::SubscriptionSystem::Service
