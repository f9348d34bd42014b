/*
 * Turns blocking subscription calls into messages to the daemon and matches the answers to them by
 * request ID. A caller leaves a promise in the pending table and waits on its future, while the
 * message handlers, on the core context thread, fulfil it. One mutex guards the connection, the
 * flags and both tables; the counts per edge live in the connection manager under their own lock.
 * When an edge loses its last subscription, by request, by a new graph or by a lost connection, an
 * event is posted to the core context.
 */
#include "SubscriptionClient.hpp"

#include "Common/Assert.hpp"
#include "Common/Event/EdgeUnsubscribed.hpp"
#include "Common/EventSystem/EventManagerTemplates.hpp"
#include "Common/Log/Log.hpp"

#include "VXR/PluginSystem/Library/ClientHost.hpp"

#include <boost/asio/post.hpp>

#include <cstring>

namespace VXR::PluginSystem::Library {

namespace {

using Network::Protocol::MessageType;
using Network::Protocol::ReadRecord;
using Network::Protocol::SubscriptionStatus;

} // namespace

// Clearing both flags makes WaitForGraph wait for a graph from the new connection, not be
// satisfied by the previous one's.
void SubscriptionClient::SetConnection(const std::shared_ptr<Network::StreamConnection>& connection)
{
    const std::lock_guard lock(m_Mutex);
    m_Connection = connection;
    m_HasGraph = false;
    m_Disconnected = false;
}

void SubscriptionClient::OnMessage(
    Network::StreamConnection& connection, const Network::PacketHeader& header, std::vector<std::byte> body)
{
    // A number outside the enumeration matches no case and falls through to Refuse, as do the
    // requests that only a client sends.
    switch (static_cast<MessageType>(header.packetTypeID)) {
    case MessageType::Graph:
        HandleGraph(connection, body);
        return;
    case MessageType::Subscribed:
        HandleSubscribed(connection, body);
        return;
    case MessageType::Unsubscribed:
        HandleUnsubscribed(connection, body);
        return;
    case MessageType::GraphRequest:
    case MessageType::Subscribe:
    case MessageType::Unsubscribe:
        break;
    }
    Refuse(connection, "unknown message type '" + std::to_string(header.packetTypeID) + "'");
}

void SubscriptionClient::OnClosed(Network::StreamConnection& connection)
{
    {
        const std::lock_guard lock(m_Mutex);
        // The closing of a connection that has since been replaced must not wipe the state of its
        // successor.
        if (m_Connection.lock().get() != &connection) {
            return;
        }
        // Threads blocked in Subscribe wake with an empty result now instead of sitting out their
        // timeout.
        for (auto& [request, answer] : m_Pending) {
            answer.set_value(std::nullopt);
        }
        m_Pending.clear();
        m_Subscriptions.clear();
        m_Disconnected = true;
    }
    m_GraphArrived.notify_all();
    // Without the daemon no subscription stands.
    EdgesUnsubscribed(m_Host.GetConnectionManager().GetSubscribedEdges().Clear());
}

void SubscriptionClient::HandleGraph(Network::StreamConnection& connection, const std::vector<std::byte>& body)
{
    using Network::Protocol::EdgeRecord;
    using Network::Protocol::GraphHead;
    using Network::Protocol::NodeRecord;
    GraphHead head;
    if (body.size() < sizeof(head)) {
        Refuse(connection, "graph message of " + std::to_string(body.size()) + " bytes");
        return;
    }
    std::memcpy(&head, body.data(), sizeof(head));
    // 64-bit arithmetic: the counts come from outside and must not wrap.
    const std::uint64_t expected = Network::Protocol::GraphMessageSize(head.nodeCount, head.edgeCount);
    // The size must match exactly before any record is read: the loops below trust the counts and
    // step through the body without further bounds checks, nodes first and then edges.
    if (expected != body.size()) {
        Refuse(connection, "graph message of " + std::to_string(body.size()) + " bytes for " +
                               std::to_string(head.nodeCount) + " nodes and " + std::to_string(head.edgeCount) +
                               " edges");
        return;
    }
    GraphSystem::TransformGraph graph;
    const std::byte* at = body.data() + sizeof(head);
    for (std::uint32_t i = 0; i < head.nodeCount; ++i, at += sizeof(NodeRecord)) {
        NodeRecord node;
        // Records are copied out because their position in the byte buffer guarantees no
        // alignment.
        std::memcpy(&node, at, sizeof(node));
        graph.AddNode(node.node,
            node.hasResolution != 0 ? std::optional<Resolution>(Resolution{node.width, node.height}) : std::nullopt);
    }
    for (std::uint32_t i = 0; i < head.edgeCount; ++i, at += sizeof(EdgeRecord)) {
        EdgeRecord edge;
        std::memcpy(&edge, at, sizeof(edge));
        graph.AddEdge(edge.edge, edge.transformTypeID);
    }
    // The graph is handed to the host before m_HasGraph is set, so a thread released by
    // WaitForGraph does not run ahead of it.
    m_Host.UpdateGraph([&graph](GraphSystem::TransformGraph& current) { current = graph; });
    // The daemon drops the subscriptions of edges its new graph lacks; so does the client.
    EdgesUnsubscribed(DropSubscriptions([&graph](const GraphSystem::EdgeID& edge) {
        return !graph.GetTransformTypeID(edge).has_value();
    }));
    {
        const std::lock_guard lock(m_Mutex);
        m_HasGraph = true;
    }
    m_GraphArrived.notify_all();
}

void SubscriptionClient::HandleSubscribed(Network::StreamConnection& connection, const std::vector<std::byte>& body)
{
    Network::Protocol::SubscribedRecord answer;
    if (!ReadRecord(body, answer)) {
        Refuse(connection, "subscription answer of " + std::to_string(body.size()) + " bytes");
        return;
    }
    const bool ok = answer.status == SubscriptionStatus::Ok;
    std::optional<std::promise<std::optional<std::uint32_t>>> waiting;
    {
        // The promise is moved out under the lock, so the answer is claimed once: either here, or
        // by a Subscribe that timed out and erased its entry. The value is set after the lock is
        // released.
        const std::lock_guard lock(m_Mutex);
        const auto it = m_Pending.find(answer.requestID);
        if (it != m_Pending.end()) {
            waiting = std::move(it->second);
            m_Pending.erase(it);
        }
        // Recorded before the edge's data, which follows the answer, is taken.
        if (ok && waiting) {
            m_Subscriptions.emplace(answer.subscriptionID, answer.edge);
            m_Host.GetConnectionManager().GetSubscribedEdges().Add(answer.edge);
        }
    }
    if (!waiting) {
        Log(EnumLogLevel::Warning) << "Subscription answer for request '" << answer.requestID
                                   << "', which nobody waits for any longer" << std::endl;
        // The caller has given up, so nobody could ever end this subscription by its ID. It was
        // not recorded here either, and the daemon is told to drop it.
        if (ok) {
            const Network::Protocol::UnsubscribeRecord request{answer.subscriptionID};
            Send(MessageType::Unsubscribe, &request, sizeof(request));
        }
        return;
    }
    waiting->set_value(ok ? std::optional<std::uint32_t>(answer.subscriptionID) : std::nullopt);
}

// Nothing is left to undo here, since Unsubscribe removed the client's own records before it sent
// the request.
void SubscriptionClient::HandleUnsubscribed(Network::StreamConnection& connection, const std::vector<std::byte>& body)
{
    Network::Protocol::UnsubscribedRecord answer;
    if (!ReadRecord(body, answer)) {
        Refuse(connection, "unsubscription answer of " + std::to_string(body.size()) + " bytes");
        return;
    }
    if (answer.status != SubscriptionStatus::Ok) {
        Log(EnumLogLevel::Warning) << "The daemon did not hold subscription '" << answer.subscriptionID << "'"
                                   << std::endl;
    }
}

bool SubscriptionClient::WaitForGraph(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_Mutex);
    // A lost connection also ends the wait, so the result tells whether a graph came, not merely
    // that the wait is over.
    m_GraphArrived.wait_for(lock, timeout, [this] { return m_HasGraph || m_Disconnected; });
    return m_HasGraph;
}

std::optional<std::uint32_t> SubscriptionClient::Subscribe(
    const GraphSystem::EdgeID& edge, std::chrono::milliseconds timeout)
{
    // On that thread the wait would block the very handler that fulfils the promise, and would run
    // into the timeout.
    VXR::Assert(!m_Host.GetCore().IsCoreContextThread(), "ClientHost: Subscribe waits for the core context thread!");
    Network::Protocol::SubscribeRecord request;
    request.edge = edge;
    std::future<std::optional<std::uint32_t>> answer;
    {
        const std::lock_guard lock(m_Mutex);
        request.requestID = m_NextRequest++;
        // The promise is registered before the request is sent; otherwise a quick answer would
        // find no entry and be treated as abandoned.
        answer = m_Pending[request.requestID].get_future();
    }
    const auto forget = [&] {
        const std::lock_guard lock(m_Mutex);
        m_Pending.erase(request.requestID);
    };
    if (!Send(MessageType::Subscribe, &request, sizeof(request))) {
        forget();
        return std::nullopt;
    }
    if (answer.wait_for(timeout) != std::future_status::ready) {
        {
            const std::lock_guard lock(m_Mutex);
            // The answer may have come in just now: then it stands.
            if (m_Pending.erase(request.requestID) == 0) {
                return answer.get();
            }
        }
        // A later answer finds nobody waiting and is undone.
        Log(EnumLogLevel::Error) << "The daemon did not answer the subscription to edge '" << edge.ToString()
                                 << "' in time" << std::endl;
        return std::nullopt;
    }
    return answer.get();
}

// Ends the subscription locally first and then tells the daemon. True means the ID was known here;
// it does not say that the request could be sent.
bool SubscriptionClient::Unsubscribe(std::uint32_t subscription)
{
    GraphSystem::EdgeID edge;
    {
        const std::lock_guard lock(m_Mutex);
        const auto it = m_Subscriptions.find(subscription);
        if (it == m_Subscriptions.end()) {
            return false;
        }
        edge = it->second;
        m_Subscriptions.erase(it);
    }
    // With subscriptions 5 and 9 on one edge, ending 5 leaves the count at 1 and raises no event;
    // ending 9 does.
    if (m_Host.GetConnectionManager().GetSubscribedEdges().Remove(edge)) {
        EdgesUnsubscribed({edge});
    }
    const Network::Protocol::UnsubscribeRecord request{subscription};
    Send(MessageType::Unsubscribe, &request, sizeof(request));
    return true;
}

// The predicate runs with m_Mutex held and must not call back into methods that take it. An edge
// with three matching subscriptions is returned once, when its count reaches zero, and not at all
// if another one remains.
template <typename TPredicate>
std::vector<GraphSystem::EdgeID> SubscriptionClient::DropSubscriptions(TPredicate&& drop)
{
    std::vector<GraphSystem::EdgeID> edges;
    const std::lock_guard lock(m_Mutex);
    for (auto it = m_Subscriptions.begin(); it != m_Subscriptions.end();) {
        if (!drop(it->second)) {
            ++it;
            continue;
        }
        // Here, as in HandleSubscribed, the edge table's lock is taken inside m_Mutex. Code that
        // ever needs both must keep this order.
        if (m_Host.GetConnectionManager().GetSubscribedEdges().Remove(it->second)) {
            edges.push_back(it->second);
        }
        it = m_Subscriptions.erase(it);
    }
    return edges;
}

void SubscriptionClient::Refuse(Network::StreamConnection& connection, const std::string& why)
{
    Log(EnumLogLevel::Error) << "Closing the daemon connection: " << why << std::endl;
    connection.Close();
}

// Returns false when no connection is left. The mutex is held just long enough to obtain a shared
// pointer, which keeps the connection alive while the bytes are sent without the lock.
bool SubscriptionClient::Send(MessageType type, const void* body, std::size_t size)
{
    std::shared_ptr<Network::StreamConnection> connection;
    {
        const std::lock_guard lock(m_Mutex);
        connection = m_Connection.lock();
    }
    if (!connection) {
        return false;
    }
    Network::PacketHeader header;
    // The size counts the body alone, without the header.
    header.size = static_cast<std::uint32_t>(size);
    header.packetTypeID = static_cast<std::uint64_t>(type);
    return connection->SendBytes(header, body, size);
}

void SubscriptionClient::EdgesUnsubscribed(std::vector<GraphSystem::EdgeID> edges)
{
    if (edges.empty()) {
        return;
    }
    auto& events = m_Host.GetEventManager();
    auto& subscribed = m_Host.GetConnectionManager().GetSubscribedEdges();
    // The task owns the list of edges but holds the event manager and the edge table by reference,
    // so both must still exist when it runs.
    boost::asio::post(m_Host.GetCore().GetExecutor(), [&events, &subscribed, edges = std::move(edges)] {
        auto* handler = events.GetEventTypeHandler<Event::EdgeUnsubscribed>(false);
        for (const auto& edge : edges) {
            // Subscribed again meanwhile: the data that came with it stays.
            if (handler != nullptr && !subscribed.Contains(edge)) {
                handler->FireEvent(Event::EdgeUnsubscribed{edge});
            }
        }
    });
}

} // namespace VXR::PluginSystem::Library
