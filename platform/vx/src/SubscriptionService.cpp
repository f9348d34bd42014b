/*
 * Answers the clients' requests for the graph and for subscriptions, and tells the plugin which
 * edges are in use. A request is checked, applied to the subscription manager, answered, and then
 * passed on to the plugin. For each connection the generation of the last graph sent is
 * remembered, which separates a client that is merely behind from one that breaks the protocol.
 * Malformed requests close the connection, whereas an outdated edge or an unknown subscription
 * gets an answer with an error status.
 */
#include "SubscriptionService.hpp"

#include "Common/Event/EdgeUnsubscribed.hpp"
#include "Common/EventSystem/EventManagerTemplates.hpp"
#include "Common/Log/Log.hpp"

#include "VXR/PluginSystem/Service/ServiceHost.hpp"

#include <cstring>
#include <exception>

namespace VXR::PluginSystem::Service {

namespace {

using Network::Protocol::MessageType;
using Network::Protocol::ReadRecord;

// A client that keeps subscribing must not grow the daemon without end.
constexpr std::size_t kMaxSubscriptionsPerConnection = 4096;

// A plugin's failure is its own: it is logged and the daemon goes on.
template <typename TFunction>
void CallPlugin(const char* what, const GraphSystem::EdgeID& edge, TFunction&& function)
{
    // The exception is caught per call, so the loops that use this go on to the next edge.
    try {
        function();
    } catch (const std::exception& e) {
        Log(EnumLogLevel::Error) << what << " failed for edge '" << edge.ToString() << "': " << e.what() << std::endl;
    }
}

} // namespace

void SubscriptionService::OnMessage(
    Network::ConnectionID connection, const Network::PacketHeader& header, std::vector<std::byte> body)
{
    // The message types that the daemon itself sends are refused when a client sends them, just
    // like unknown numbers.
    switch (static_cast<MessageType>(header.packetTypeID)) {
    case MessageType::GraphRequest:
        HandleGraphRequest(connection, body);
        return;
    case MessageType::Subscribe:
        HandleSubscribe(connection, body);
        return;
    case MessageType::Unsubscribe:
        HandleUnsubscribe(connection, body);
        return;
    case MessageType::Graph:
    case MessageType::Subscribed:
    case MessageType::Unsubscribed:
        break;
    }
    Refuse(connection, "unknown request type '" + std::to_string(header.packetTypeID) + "'");
}

void SubscriptionService::OnRemoved(Network::ConnectionID connection)
{
    // Should the ID be given out again, the new connection must not count as already holding a
    // graph.
    m_GraphSent.erase(connection);
    // A client may go at any point; what it subscribed ends with it, and the log says so.
    Log(EnumLogLevel::Info) << "Client connection '" << static_cast<unsigned>(connection)
                            << "' closed; subscriptions dropped: "
                            << m_Host.GetSubscriptionManager().GetConnectionSubscriptionCount(connection) << std::endl;
    // The count is logged before this call, after which it would be 0.
    EdgesUnsubscribed(m_Host.GetSubscriptionManager().RemoveConnection(connection));
}

void SubscriptionService::OnGraphUpdated()
{
    // Subscriptions to vanished edges go first, so the plugin hears below only of edges that the
    // new graph still has.
    EdgesUnsubscribed(m_Host.GetSubscriptionManager().RemoveMissingEdges());
    const std::vector<std::byte> message = MakeGraphMessage();
    std::vector<Network::ConnectionID> connections;
    {
        // The IDs are copied so that the connection lock is not held while the graph is sent to
        // each client. A connection that disappears in between just makes its Send return false.
        const std::shared_lock lock(m_Host.GetConnectionManager().GetMutex());
        for (const auto& [id, connection] : m_Host.GetConnectionManager().GetConnections()) {
            connections.push_back(id);
        }
    }
    for (const Network::ConnectionID id : connections) {
        if (Send(id, MessageType::Graph, message.data(), message.size())) {
            // Recorded only after a successful send, because HandleSubscribe judges a client by
            // the graph it was sent.
            m_GraphSent[id] = m_Host.GetGraphGeneration();
        }
    }
    // A plugin that rebuilt its graph has forgotten who listens; the clients have not.
    std::vector<GraphSystem::EdgeID> surviving;
    // The edges are copied out first, so a plugin call that changes the index cannot disturb the
    // iteration.
    for (const auto& [edge, subscriptions] : m_Host.GetSubscriptionManager().GetEdgeIndex()) {
        surviving.push_back(edge);
    }
    if (PluginBase* plugin = m_Host.GetPlugin()) {
        for (const auto& edge : surviving) {
            CallPlugin("OnEdgeSubscribed", edge, [&] { plugin->OnEdgeSubscribed(edge); });
        }
    }
}

void SubscriptionService::HandleGraphRequest(Network::ConnectionID connection, const std::vector<std::byte>& body)
{
    if (!body.empty()) {
        Refuse(connection, "graph request of " + std::to_string(body.size()) + " bytes, not 0");
        return;
    }
    const std::vector<std::byte> message = MakeGraphMessage();
    if (Send(connection, MessageType::Graph, message.data(), message.size())) {
        m_GraphSent[connection] = m_Host.GetGraphGeneration();
    }
}

void SubscriptionService::HandleSubscribe(Network::ConnectionID connection, const std::vector<std::byte>& body)
{
    Network::Protocol::SubscribeRecord request;
    if (!ReadRecord(body, request)) {
        Refuse(connection, "subscription request of " + std::to_string(body.size()) + " bytes, not " +
                               std::to_string(sizeof(request)));
        return;
    }
    // Checked before subscribing, so nothing has to be undone: with 4095 held another is accepted,
    // with 4096 the connection is closed.
    if (m_Host.GetSubscriptionManager().GetConnectionSubscriptionCount(connection) >= kMaxSubscriptionsPerConnection) {
        Refuse(connection, "more than " + std::to_string(kMaxSubscriptionsPerConnection) + " subscriptions");
        return;
    }
    const auto id = m_Host.GetSubscriptionManager().Subscribe(connection, request.edge);
    Network::Protocol::SubscribedRecord answer;
    answer.requestID = request.requestID;
    answer.edge = request.edge;
    if (!id) {
        // If the client was sent generation 5 and 5 is current, the unknown edge is its own error.
        // If 6 is current, or no graph was sent to it yet, it gets the UnknownEdge status and
        // stays connected.
        const auto sent = m_GraphSent.find(connection);
        // Asked from a graph it holds: nothing but a broken or hostile client does that.
        if (sent != m_GraphSent.end() && sent->second == m_Host.GetGraphGeneration()) {
            Refuse(connection, "subscription to unknown edge '" + request.edge.ToString() + "'");
            return;
        }
        // The graph changed under the client's feet: the new one is on its way.
        Log(EnumLogLevel::Warning) << "Client connection '" << static_cast<unsigned>(connection)
                                   << "' subscribed to edge '" << request.edge.ToString()
                                   << "', which the current graph does not hold" << std::endl;
        answer.status = Network::Protocol::SubscriptionStatus::UnknownEdge;
        Send(connection, MessageType::Subscribed, &answer, sizeof(answer));
        return;
    }
    answer.subscriptionID = *id;
    // The answer goes first: the client takes data only for edges it knows it has subscribed.
    if (!Send(connection, MessageType::Subscribed, &answer, sizeof(answer))) {
        return;
    }
    // Called for each new subscription, even if the edge already has others, whereas
    // OnEdgeUnsubscribed comes only after the last one has gone.
    if (PluginBase* plugin = m_Host.GetPlugin()) {
        CallPlugin("OnEdgeSubscribed", request.edge, [&] { plugin->OnEdgeSubscribed(request.edge); });
    }
    // The new subscriber is sent the transforms that exist already, on its connection alone. The
    // type is looked up after the plugin call, and nothing is sent if the edge is no longer in the
    // graph.
    if (const auto type = m_Host.GetGraph().GetTransformTypeID(request.edge)) {
        CallPlugin("SendAllTransforms", request.edge,
            [&] { m_Host.GetTransformTypeManager().SendAllTransforms(*type, request.edge, connection); });
    }
}

void SubscriptionService::HandleUnsubscribe(Network::ConnectionID connection, const std::vector<std::byte>& body)
{
    Network::Protocol::UnsubscribeRecord request;
    if (!ReadRecord(body, request)) {
        Refuse(connection, "unsubscription request of " + std::to_string(body.size()) + " bytes, not " +
                               std::to_string(sizeof(request)));
        return;
    }
    const auto removal = m_Host.GetSubscriptionManager().Unsubscribe(connection, request.subscriptionID);
    Network::Protocol::UnsubscribedRecord answer;
    answer.subscriptionID = request.subscriptionID;
    // The client may hold an ID whose subscription ended here when a new graph dropped its edge,
    // so this is answered and not refused.
    if (!removal.found) {
        Log(EnumLogLevel::Warning) << "Client connection '" << static_cast<unsigned>(connection)
                                   << "' dropped subscription '" << request.subscriptionID
                                   << "', which it does not hold" << std::endl;
        answer.status = Network::Protocol::SubscriptionStatus::UnknownSubscription;
    }
    Send(connection, MessageType::Unsubscribed, &answer, sizeof(answer));
    // Other subscribers may remain, in which case lastOfEdge is empty and the plugin hears
    // nothing.
    if (removal.lastOfEdge) {
        EdgesUnsubscribed({*removal.lastOfEdge});
    }
}

void SubscriptionService::EdgesUnsubscribed(const std::vector<GraphSystem::EdgeID>& edges)
{
    for (const auto& edge : edges) {
        // The event and the plugin's method are wrapped separately, so a failing event handler
        // does not keep the plugin from being told.
        CallPlugin("EdgeUnsubscribed", edge, [&] {
            if (auto* handler = m_Host.GetEventManager().GetEventTypeHandler<Event::EdgeUnsubscribed>(false)) {
                handler->FireEvent(Event::EdgeUnsubscribed{edge});
            }
        });
        if (PluginBase* plugin = m_Host.GetPlugin()) {
            CallPlugin("OnEdgeUnsubscribed", edge, [&] { plugin->OnEdgeUnsubscribed(edge); });
        }
    }
}

// Callers return right after this, since the connection is removed and no answer should follow.
void SubscriptionService::Refuse(Network::ConnectionID connection, const std::string& why)
{
    Log(EnumLogLevel::Error) << "Closing client connection '" << static_cast<unsigned>(connection) << "': " << why
                             << std::endl;
    m_Host.GetConnectionManager().Remove(connection);
}

bool SubscriptionService::Send(
    Network::ConnectionID connection, MessageType type, const void* body, std::size_t size)
{
    // The result is held in a local for the whole send; a connection that is no longer registered
    // gives false.
    const auto found = m_Host.GetConnectionManager().Find(connection);
    if (!found) {
        return false;
    }
    Network::PacketHeader header;
    header.size = static_cast<std::uint32_t>(size);
    header.packetTypeID = static_cast<std::uint64_t>(type);
    return found->SendBytes(header, body, size);
}

// Lays out the head, then all node records, then all edge records, the order in which the client
// reads them. With 2 nodes and 1 edge, that is one head followed by three records.
std::vector<std::byte> SubscriptionService::MakeGraphMessage() const
{
    const auto& graph = m_Host.GetGraph();
    Network::Protocol::GraphHead head;
    head.nodeCount = static_cast<std::uint32_t>(graph.GetNodes().size());
    head.edgeCount = static_cast<std::uint32_t>(graph.GetEdges().size());
    // The host refuses larger graphs before it installs them.
    std::vector<std::byte> message(Network::Protocol::GraphMessageSize(head.nodeCount, head.edgeCount));
    std::byte* at = message.data();
    // Writes without a bounds check: the buffer was sized from the same counts, so the records
    // written must match them exactly.
    const auto put = [&at](const auto& record) {
        std::memcpy(at, &record, sizeof(record));
        at += sizeof(record);
    };
    put(head);
    for (const auto& [node, resolution] : graph.GetNodes()) {
        Network::Protocol::NodeRecord record;
        record.node = node;
        // A separate flag marks a missing resolution, so the zeros in width and height are mere
        // filler that the client ignores.
        record.hasResolution = resolution.has_value() ? 1 : 0;
        record.width = resolution ? resolution->width : 0;
        record.height = resolution ? resolution->height : 0;
        put(record);
    }
    for (const auto& [edge, type] : graph.GetEdges()) {
        Network::Protocol::EdgeRecord record;
        record.edge = edge;
        record.transformTypeID = type;
        put(record);
    }
    return message;
}

} // namespace VXR::PluginSystem::Service
