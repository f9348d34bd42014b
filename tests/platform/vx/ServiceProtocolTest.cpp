/*
 * These tests speak the daemon's binary protocol to a running service host through raw peers and
 * check both the answers and what the host tells its plugin. The fixture installs a recording
 * plugin and an event listener, and sets a graph with two opposite edges. Requests are written as
 * plain records and answers are read back and compared field by field. Plugin, listener and graph
 * are reached on the core thread, so tests go through OnCore, and call Settle where they need the
 * follow-up work to be finished.
 */
#include "support/ServiceHostFixture.hpp"

#include "Common/Event/EdgeUnsubscribed.hpp"
#include "Common/TransformTypeMatrix.hpp"

#include "VXR/Network/Protocol.hpp"
#include "VXR/PluginSystem/Service/PluginBase.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>

namespace {

using VXR::GraphSystem::EdgeID;
using VXR::GraphSystem::NodeID;
using VXR::ImagePipeline::TransformTypeMatrix;
using VXR::Network::Protocol::MessageType;
using VXR::Network::Protocol::SubscriptionStatus;
using VXR::Testing::RawPeer;

// The two edges join the same nodes in opposite directions, so a mix-up of source and target would
// show in the tests.
const EdgeID kForward(VXR::Testing::NodeOf(VXR::EnumSpace::SENSOR), VXR::Testing::NodeOf(VXR::EnumSpace::YUV));
const EdgeID kBackward(VXR::Testing::NodeOf(VXR::EnumSpace::YUV), VXR::Testing::NodeOf(VXR::EnumSpace::SENSOR));

std::uint64_t kMatrixType()
{
    return VXR::Core::TypeHash<TransformTypeMatrix>();
}

std::uint64_t Type(MessageType type)
{
    return static_cast<std::uint64_t>(type);
}

// Hears what the daemon tells its plugin; publishes a matrix on every subscription.
class RecordingPlugin final : public VXR::PluginSystem::Service::PluginBase {
public:
    void OnSetup() override {}
    void OnTeardown() override {}
    // Only records the edge. Data is published by the tests themselves, and an edge subscribed
    // twice is listed twice.
    void OnEdgeSubscribed(const EdgeID& edge) override { subscribed.push_back(edge); }
    void OnEdgeUnsubscribed(const EdgeID& edge) override
    {
        // Recorded before the throw, so a call that fails still counts as heard.
        unsubscribed.push_back(edge);
        if (throwOnUnsubscribe) {
            throw std::runtime_error("plugin failure");
        }
    }

    std::vector<EdgeID> subscribed;
    std::vector<EdgeID> unsubscribed;
    bool throwOnUnsubscribe = false;
};

// Hears the same news as the plugin but through the event manager, which shows that other
// listeners are told even when the plugin throws.
class EdgeUnsubscribedProbe : public VXR::EventSystem::IEventListener<VXR::Event::EdgeUnsubscribed> {
public:
    void OnEvent(const VXR::Event::EdgeUnsubscribed& event) override { edges.push_back(event.edge); }
    std::vector<EdgeID> edges;
};

class ServiceProtocolTest : public VXR::Testing::ServiceHostFixture {
protected:
    ServiceProtocolTest()
    {
        RegisterTypes<TransformTypeMatrix>();
        auto plugin = std::make_unique<RecordingPlugin>();
        // The host takes ownership of the plugin in the next step. This plain pointer is kept for
        // looking into it and is valid only as long as the host keeps the plugin.
        m_Plugin = plugin.get();
        m_Host.SetPlugin(std::move(plugin));
        OnCore([this] { m_Host.GetEventManager().AddEventListener(&m_Unsubscribed); });
        SetGraph({{kForward, VXR::Core::TypeHash<TransformTypeMatrix>()},
            {kBackward, VXR::Core::TypeHash<TransformTypeMatrix>()}});
    }

    ~ServiceProtocolTest() override
    {
        // The listener is a member of this class and is destroyed before the base class and its
        // host, so it has to be taken off the event manager first.
        OnCore([this] { m_Host.GetEventManager().RemoveEventListener(&m_Unsubscribed); });
    }

    // Subscribes and reads the answer; the subscription's ID, none when refused.
    std::optional<std::uint32_t> Subscribe(RawPeer& peer, const EdgeID& edge, std::uint32_t request = 5)
    {
        VXR::Network::Protocol::SubscribeRecord record;
        record.requestID = request;
        record.edge = edge;
        peer.Write(Type(MessageType::Subscribe), record);
        const auto answer = peer.Read();
        // A closed connection and an answer of another type both count as a refusal.
        if (!answer || answer->header.packetTypeID != Type(MessageType::Subscribed)) {
            return std::nullopt;
        }
        VXR::Network::Protocol::SubscribedRecord subscribed;
        EXPECT_EQ(answer->body.size(), sizeof subscribed);
        std::memcpy(&subscribed, answer->body.data(), sizeof subscribed);
        // The answer repeats the request's number, which is how a client matches answers to
        // requests.
        EXPECT_EQ(subscribed.requestID, request);
        EXPECT_EQ(subscribed.edge, edge);
        EXPECT_EQ(subscribed.status, SubscriptionStatus::Ok);
        return subscribed.subscriptionID;
    }

    SubscriptionStatus Unsubscribe(RawPeer& peer, std::uint32_t id)
    {
        peer.Write(Type(MessageType::Unsubscribe), VXR::Network::Protocol::UnsubscribeRecord{id});
        const auto answer = peer.Read();
        EXPECT_TRUE(answer && answer->header.packetTypeID == Type(MessageType::Unsubscribed));
        VXR::Network::Protocol::UnsubscribedRecord record;
        // The record is copied only when its size fits; otherwise the status returned is the one a
        // new record starts with.
        if (answer && answer->body.size() == sizeof record) {
            std::memcpy(&record, answer->body.data(), sizeof record);
        }
        return record.status;
    }

    // Waits until the core context has handled what is queued, and what that queued.
    void Settle()
    {
        // One drain covers what is queued at that moment. Handling it may queue more, so each
        // further round reaches one step deeper.
        for (int i = 0; i < 3; ++i) {
            VXR::Testing::Drain(m_Host.GetCore());
        }
    }

    RecordingPlugin* m_Plugin = nullptr;
    EdgeUnsubscribedProbe m_Unsubscribed;
};

TEST_F(ServiceProtocolTest, GraphIsSentOnRequestAndAfterEveryChange)
{
    RawPeer peer;
    Connect(peer);
    // A graph request consists of the header alone.
    peer.Write(Type(MessageType::GraphRequest), nullptr, 0);
    // Reads the message in its wire order: the head with both counts, then all node records, then
    // all edge records.
    const auto parse = [](const RawPeer::Envelope& message) {
        VXR::Network::Protocol::GraphHead head;
        std::memcpy(&head, message.body.data(), sizeof head);
        // The size must match the counts exactly, so neither missing nor trailing bytes pass.
        EXPECT_EQ(message.body.size(), sizeof head + head.nodeCount * sizeof(VXR::Network::Protocol::NodeRecord) +
                                           head.edgeCount * sizeof(VXR::Network::Protocol::EdgeRecord));
        std::map<std::string, std::uint32_t> widths;
        const std::byte* at = message.body.data() + sizeof head;
        for (std::uint32_t i = 0; i < head.nodeCount; ++i, at += sizeof(VXR::Network::Protocol::NodeRecord)) {
            VXR::Network::Protocol::NodeRecord node;
            // Records are copied out because their position in the byte buffer need not suit their
            // alignment.
            std::memcpy(&node, at, sizeof node);
            // A node without a resolution is entered with width 0. Keying by name makes the
            // comparison independent of the order in the message.
            widths[node.node.ToString()] = node.hasResolution != 0 ? node.width : 0;
        }
        std::map<std::string, std::uint64_t> edges;
        for (std::uint32_t i = 0; i < head.edgeCount; ++i, at += sizeof(VXR::Network::Protocol::EdgeRecord)) {
            VXR::Network::Protocol::EdgeRecord edge;
            std::memcpy(&edge, at, sizeof edge);
            edges[edge.edge.ToString()] = edge.transformTypeID;
        }
        return std::pair{widths, edges};
    };
    const auto graph = peer.Read();
    ASSERT_TRUE(graph && graph->header.packetTypeID == Type(MessageType::Graph));
    const auto [nodes, edges] = parse(*graph);
    EXPECT_EQ(nodes, (std::map<std::string, std::uint32_t>{{"sensor[0]", 640}, {"yuv[0]", 640}}));
    const auto matrix = VXR::Core::TypeHash<TransformTypeMatrix>();
    EXPECT_EQ(edges, (std::map<std::string, std::uint64_t>{{kForward.ToString(), matrix}, {kBackward.ToString(), matrix}}));

    // No new request is written: the changed graph has to arrive on its own.
    SetGraph({{kForward, matrix}});
    const auto changed = peer.Read();
    ASSERT_TRUE(changed && changed->header.packetTypeID == Type(MessageType::Graph));
    EXPECT_EQ(parse(*changed).second.size(), 1U);
}

// The first client subscribes before anything is published, the second after it. The second must
// get its answer first and then the data already stored for the edge.
TEST_F(ServiceProtocolTest, SubscriptionIsAnsweredThenServedWithTheCurrentData)
{
    RawPeer first;
    RawPeer second;
    Connect(first);
    Connect(second);
    ASSERT_TRUE(Subscribe(first, kForward).has_value());
    ASSERT_TRUE(Publish(kForward, 3, TransformTypeMatrix::Identity()));
    // Having read the packet, the test knows the data was published before the second client
    // subscribes.
    ASSERT_TRUE(first.Read().has_value()) << "the published packet";

    const auto id = Subscribe(second, kForward, 9);
    ASSERT_TRUE(id.has_value());
    const auto current = second.Read();
    ASSERT_TRUE(current.has_value()) << "the stored data follows the answer";
    // The first byte is the update flag. It is 0 for stored data sent to a single new subscriber.
    EXPECT_EQ(current->body[0], std::byte{0}) << "sent to one connection";
    Settle();
    // In normal service the plugin hears of each subscription, so two clients on one edge give two
    // entries.
    EXPECT_EQ(OnCore([&] { return m_Plugin->subscribed; }), (std::vector<EdgeID>{kForward, kForward}));
}

// A plugin that rebuilt its graph starts without subscribers; the host tells it who is still there.
TEST_F(ServiceProtocolTest, RebuiltGraphAnnouncesTheSurvivingSubscriptionsOnce)
{
    RawPeer first;
    RawPeer second;
    Connect(first);
    Connect(second);
    ASSERT_TRUE(Subscribe(first, kForward) && Subscribe(second, kForward) && Subscribe(second, kBackward));
    Settle();
    // Forgets the three calls from the subscriptions above, so that only the announcements after
    // the rebuild are counted.
    OnCore([&] { m_Plugin->subscribed.clear(); });

    // The new graph keeps the forward edge and drops the backward one, and with it the second
    // client's subscription to it.
    SetGraph({{kForward, VXR::Core::TypeHash<TransformTypeMatrix>()}});
    Settle();
    const auto heard = OnCore([&] { return std::pair{m_Plugin->subscribed, m_Plugin->unsubscribed}; });
    EXPECT_EQ(heard.first, (std::vector<EdgeID>{kForward})) << "once per edge, not per subscription";
    EXPECT_EQ(heard.second, (std::vector<EdgeID>{kBackward}));
}

// The plugin and the event listeners hear of an edge only when its last subscription ends, whether
// by request or because the client went away.
TEST_F(ServiceProtocolTest, LastSubscriptionGoneTellsPluginAndCaches)
{
    RawPeer first;
    RawPeer second;
    Connect(first);
    Connect(second);
    const auto a = Subscribe(first, kForward);
    const auto b = Subscribe(second, kForward);
    const auto c = Subscribe(second, kBackward);
    ASSERT_TRUE(a && b && c);

    // The identifier belongs to the first client. The attempt must also leave that subscription
    // alone, which the next line shows by ending it properly.
    EXPECT_EQ(Unsubscribe(second, *a), SubscriptionStatus::UnknownSubscription) << "not its own";
    EXPECT_EQ(Unsubscribe(first, *a), SubscriptionStatus::Ok);
    Settle();
    EXPECT_TRUE(OnCore([&] { return m_Plugin->unsubscribed.empty(); })) << "another subscription remains";

    // Closing the second client ends the last subscription of both edges, so the plugin throws
    // twice. Both edges must still reach the plugin and the listener.
    OnCore([&] { m_Plugin->throwOnUnsubscribe = true; });
    second.Close();
    Settle();
    const auto heard = OnCore([&] { return std::pair{m_Plugin->unsubscribed, m_Unsubscribed.edges}; });
    EXPECT_EQ(heard.first.size(), 2U) << "a failing plugin does not stop the rest";
    EXPECT_EQ(heard.second.size(), 2U);
    EXPECT_NE(m_Capture.Err().find("OnEdgeUnsubscribed failed for edge"), std::string::npos);
    // The second peer to connect is connection 2, and it still held one subscription on each edge.
    EXPECT_NE(m_Capture.Out().find("Client connection '2' closed; subscriptions dropped: 2\n"), std::string::npos)
        << "a client's going is told";

    // The daemon still serves.
    EXPECT_TRUE(Subscribe(first, kBackward).has_value());
}

// Each case breaks one rule of the protocol on a fresh connection. The host has to close that
// connection and say why, while a client connected throughout goes on being served.
TEST_F(ServiceProtocolTest, HostileInputClosesOnlyThatConnection)
{
    struct Case {
        const char* name;
        std::uint64_t type;
        std::vector<std::byte> body;
        // Part of the error text, specific enough to show that the connection was closed for the
        // intended reason.
        std::string line;
    };
    // A real packet type, so this case is refused for its direction rather than for an unknown
    // type.
    const auto packetType =
        VXR::Network::PacketTypeHandler<VXR::Packet::Transform::Data<TransformTypeMatrix>>::GetPacketTypeID();
    const Case cases[] = {
        {"answer type from a client", Type(MessageType::Subscribed), {}, "unknown request type"},
        {"graph request with a body", Type(MessageType::GraphRequest), {std::byte{1}}, "graph request of 1 bytes"},
        {"short subscription", Type(MessageType::Subscribe), std::vector<std::byte>(3), "subscription request of 3 bytes"},
        {"long unsubscription", Type(MessageType::Unsubscribe), std::vector<std::byte>(8),
            "unsubscription request of 8 bytes"},
        {"a packet from a client", packetType, std::vector<std::byte>(112), "this connection takes requests only"},
        {"a large request", Type(MessageType::Subscribe), std::vector<std::byte>(5000), "whose size 5000 is more than"},
    };
    RawPeer bystander;
    Connect(bystander);
    for (const auto& c : cases) {
        RawPeer hostile;
        Connect(hostile);
        hostile.Write(c.type, c.body.data(), c.body.size());
        EXPECT_TRUE(hostile.ClosedByHost()) << c.name;
        EXPECT_NE(m_Capture.Err().find(c.line), std::string::npos) << c.name << ": " << m_Capture.Err();
    }
    EXPECT_TRUE(Subscribe(bystander, kForward).has_value());
}

// A client that never received the graph may be asking from old knowledge, so it gets an answer.
// One that was sent the current graph has no such excuse and is disconnected.
TEST_F(ServiceProtocolTest, UnknownEdgeClosesOnlyAClientThatHoldsTheCurrentGraph)
{
    const EdgeID unknown(VXR::Testing::NodeOf(VXR::EnumSpace::MASK), VXR::Testing::NodeOf(VXR::EnumSpace::ENCODED));
    VXR::Network::Protocol::SubscribeRecord request;
    request.edge = unknown;

    RawPeer stale;
    Connect(stale);
    // Written by hand because the Subscribe helper expects the status Ok.
    stale.Write(Type(MessageType::Subscribe), request);
    const auto answer = stale.Read();
    ASSERT_TRUE(answer && answer->header.packetTypeID == Type(MessageType::Subscribed));
    VXR::Network::Protocol::SubscribedRecord subscribed;
    ASSERT_EQ(answer->body.size(), sizeof subscribed);
    std::memcpy(&subscribed, answer->body.data(), sizeof subscribed);
    EXPECT_EQ(subscribed.status, SubscriptionStatus::UnknownEdge) << "its graph may be older than the daemon's";
    EXPECT_TRUE(Subscribe(stale, kForward).has_value()) << "and it is still served";

    RawPeer current;
    Connect(current);
    current.Write(Type(MessageType::GraphRequest), nullptr, 0);
    // The graph has to be received before the request goes out, as it is what turns the same
    // request into a reason to disconnect.
    ASSERT_TRUE(current.Read().has_value());
    current.Write(Type(MessageType::Subscribe), request);
    EXPECT_TRUE(current.ClosedByHost());
    EXPECT_NE(m_Capture.Err().find("subscription to unknown edge '" + unknown.ToString() + "'"), std::string::npos);
}

TEST_F(ServiceProtocolTest, GraphTooLargeToSendIsRefusedAndTheOldOneStays)
{
    // The exception is thrown on the core thread and has to come back through OnCore to the caller
    // for the check below to see it.
    const auto refused = [&] {
        OnCore([&] {
            m_Api.UpdateGraph([](VXR::GraphSystem::ISubGraph& graph) {
                std::vector<NodeID> nodes;
                for (int i = 0; i < 40000; ++i) {
                    nodes.push_back(graph.AddAnonymousNode(0, "n" + std::to_string(i)));
                }
                // Joins the nodes in pairs, 0 with 1, 2 with 3 and so on, which gives 20000 edges
                // for the 40000 nodes.
                for (std::size_t i = 0; i + 1 < 40000; i += 2) {
                    graph.AddEdge(nodes[i], nodes[i + 1], kMatrixType());
                }
            });
        });
    };
    EXPECT_THROW(refused(), VXR::Exception::Base);
    // The two edges set by the fixture are still there, so the failed update replaced nothing.
    EXPECT_EQ(OnCore([&] { return m_Host.GetGraph().GetEdges().size(); }), 2U);
}

} // namespace
