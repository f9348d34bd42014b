/*
 * Runs a service host with raw socket peers and checks what happens when a transform record is
 * published on a graph edge. A publication that passes the edge, type, subscriber and handler
 * checks is stored as the newest record of its edge, announced as an event and sent once to each
 * subscribed connection. A refused one changes none of this and leaves a log line or an exception.
 * Tests connect peers and subscribe before they publish, then compare the packet bytes, the stored
 * record, the probe's events and the captured log. Host state is mostly reached through OnCore, so
 * that it is used where the host itself uses it.
 */
#include "support/ServiceHostFixture.hpp"

#include "Common/Event/DataRegistered.hpp"
#include "Common/Event/EdgeUnsubscribed.hpp"
#include "Common/TransformTypeBuiltin.hpp"
#include "Common/TransformTypeMatrix.hpp"
#include "Common/TransformTypeTable.hpp"
#include "ServiceBase/SubscriptionSystem/SubscriptionManager.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <future>

#include <sys/socket.h>

namespace {

using namespace std::chrono_literals;
using VXR::GraphSystem::EdgeID;
using VXR::GraphSystem::NodeID;
using VXR::ImagePipeline::TransformTypeBuiltin;
using VXR::ImagePipeline::TransformTypeMatrix;
using VXR::ImagePipeline::TransformTypeTableSmallX1;
using VXR::Testing::RawPeer;
using MatrixPacket = VXR::Packet::Transform::Data<TransformTypeMatrix>;

// The fixture puts the first three edges in its graph, each with one record type. kUnknownEdge is
// left out, so publishing on it exercises the missing-edge refusal.
const EdgeID kMatrixEdge(VXR::Testing::NodeOf(VXR::EnumSpace::SENSOR), VXR::Testing::NodeOf(VXR::EnumSpace::YUV));
const EdgeID kTableEdge(VXR::Testing::NodeOf(VXR::EnumSpace::YUV), VXR::Testing::NodeOf(VXR::EnumSpace::ENCODED));
const EdgeID kBuiltinEdge(VXR::Testing::NodeOf(VXR::EnumSpace::SENSOR), VXR::Testing::NodeOf(VXR::EnumSpace::ENCODED));
const EdgeID kUnknownEdge(VXR::Testing::NodeOf(VXR::EnumSpace::MASK), VXR::Testing::NodeOf(VXR::EnumSpace::ENCODED));

// Records made with different dx differ only in that value, so the tests can tell publications
// apart: Shift(3) and Shift(5) are unequal, two Shift(3) are equal.
TransformTypeMatrix Shift(double dx)
{
    TransformTypeMatrix matrix;
    matrix.Set(1, 0, 0, 1, dx, 0);
    matrix.srcWidth = 640;
    return matrix;
}

// Compares the whole object representation, so a field lost or altered on the way through the
// cache or the socket shows up. It is stricter than comparing values: 0.0 and -0.0 would differ.
bool SameBytes(const TransformTypeMatrix& a, const TransformTypeMatrix& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Gives nullopt when nothing could be read, or when the packet has another size or type. Size and
// type are checked before the copy, so a foreign packet is never interpreted as a matrix.
std::optional<MatrixPacket> ReadMatrixPacket(RawPeer& peer)
{
    const auto envelope = peer.Read();
    if (!envelope || envelope->header.size != sizeof(MatrixPacket) ||
        envelope->header.packetTypeID != VXR::Network::PacketTypeHandler<MatrixPacket>::GetPacketTypeID()) {
        return std::nullopt;
    }
    MatrixPacket packet;
    // Copying into a real object avoids any assumption about how the received bytes are aligned.
    std::memcpy(&packet, envelope->body.data(), sizeof packet);
    return packet;
}

// Keeps a copy of each event in order of arrival. The vector has no lock, so tests look at it only
// after the publishing call has returned.
class DataRegisteredProbe : public VXR::EventSystem::IEventListener<VXR::Event::Transform::DataRegistered> {
public:
    void OnEvent(const VXR::Event::Transform::DataRegistered& event) override { events.push_back(event); }
    std::vector<VXR::Event::Transform::DataRegistered> events;
};

// A subscription manager whose containers a test may make disagree.
class TamperedSubscriptions : public VXR::SubscriptionSystem::Service::SubscriptionManager {
public:
    using SubscriptionManager::SubscriptionManager;
    using SubscriptionManager::m_EdgeIndex;
    using SubscriptionManager::m_Subscriptions;
};

class PublishingTest : public VXR::Testing::ServiceHostFixture {
protected:
    PublishingTest()
    {
        // TransformTypeBuiltin gets no handler although its edge is in the graph below. That gap
        // is what the "no handler" case needs.
        RegisterTypes<TransformTypeMatrix, TransformTypeTableSmallX1>();
        SetGraph({{kMatrixEdge, VXR::Core::TypeHash<TransformTypeMatrix>()},
            {kTableEdge, VXR::Core::TypeHash<TransformTypeTableSmallX1>()},
            {kBuiltinEdge, VXR::Core::TypeHash<TransformTypeBuiltin>()}});
    }

    // The event manager was given a raw pointer to the probe. This body runs before m_Probe and
    // the base fixture are destroyed, so the listener is removed while both it and the host still
    // exist.
    ~PublishingTest() override
    {
        OnCore([this] {
            if (m_Probe) {
                m_Host.GetEventManager().RemoveEventListener(m_Probe.get());
            }
        });
    }

    // Call it at most once per test: a second call would destroy the first probe while it is still
    // registered.
    DataRegisteredProbe& Listen()
    {
        m_Probe = std::make_unique<DataRegisteredProbe>();
        OnCore([this] { m_Host.GetEventManager().AddEventListener(m_Probe.get()); });
        return *m_Probe;
    }

    std::unique_ptr<DataRegisteredProbe> m_Probe;
};

TEST_F(PublishingTest, RefusedPublicationsStoreAndSendNothing)
{
    RawPeer peer;
    const auto client = Connect(peer);
    // These two edges need a subscriber so that their cases get past the subscriber check, while
    // kMatrixEdge stays without one on purpose.
    Subscribe(client, kBuiltinEdge);
    Subscribe(client, kTableEdge);
    const std::string refusal = "Can not register the transform data since ";
    struct Case {
        const char* name;
        std::function<bool()> publish;
        std::string line;
    };
    const Case cases[] = {
        {"unknown edge", [&] { return Publish(kUnknownEdge, 0, Shift(1)); },
            refusal + "edge data is missing for edge with ID: '" + kUnknownEdge.ToString() + "'\n"},
        {"other type", [&] { return Publish(kTableEdge, 0, Shift(1)); },
            refusal + "the transform data does not belong to the edge with ID: '" + kTableEdge.ToString() + "'\n"},
        {"no subscriber", [&] { return Publish(kMatrixEdge, 0, Shift(1)); },
            refusal + "no client is subscribed to the edge with ID: '" + kMatrixEdge.ToString() + "'\n"},
        {"no handler", [&] { return Publish(kBuiltinEdge, 0, TransformTypeBuiltin{}); },
            "Failed to find Transform Type Handler\n"},
    };
    for (const auto& c : cases) {
        // Without this, a line left by an earlier case or by the setup could satisfy the search.
        m_Capture.Clear();
        EXPECT_FALSE(c.publish()) << c.name;
        EXPECT_NE(m_Capture.Err().find(c.line), std::string::npos) << c.name << ": " << m_Capture.Err();
    }
    EXPECT_EQ(Stored<TransformTypeMatrix>(kMatrixEdge), nullptr);
    EXPECT_EQ(Stored<TransformTypeMatrix>(kUnknownEdge), nullptr);
    EXPECT_TRUE(peer.NothingPending());
}

TEST_F(PublishingTest, EveryConnectionGetsOnePacketPerPublication)
{
    RawPeer first;
    RawPeer second;
    const auto a = Connect(first);
    const auto b = Connect(second);
    Subscribe(a, kMatrixEdge);
    // The repeated subscription makes three subscriptions on two connections, and still two
    // packets are expected in total.
    Subscribe(a, kMatrixEdge);
    Subscribe(b, kMatrixEdge);
    auto& probe = Listen();

    ASSERT_TRUE(Publish(kMatrixEdge, 42, Shift(3)));
    for (RawPeer* peer : {&first, &second}) {
        const auto packet = ReadMatrixPacket(*peer);
        ASSERT_TRUE(packet.has_value());
        EXPECT_EQ(packet->update, 1);
        EXPECT_EQ(packet->timestamp, 42);
        EXPECT_EQ(packet->edge, kMatrixEdge);
        EXPECT_TRUE(SameBytes(packet->data, Shift(3)));
        EXPECT_TRUE(peer->NothingPending()) << "one packet however many subscriptions";
    }
    // One event per publication, not one per recipient.
    ASSERT_EQ(probe.events.size(), 1U);
    EXPECT_EQ(probe.events[0].edge, kMatrixEdge);
    EXPECT_EQ(probe.events[0].timestamp, 42);

    ASSERT_TRUE(Publish(kMatrixEdge, 43, Shift(5)));
    EXPECT_TRUE(SameBytes(*Stored<TransformTypeMatrix>(kMatrixEdge), Shift(5))) << "the newest record is kept";
    EXPECT_EQ(m_Capture.Err().find("Failed to send"), std::string::npos);
}

TEST_F(PublishingTest, FailedRecipientsDoNotKeepTheOthersFromTheirPacket)
{
    RawPeer reader;
    RawPeer stalled;
    RawPeer interrupted;
    const auto ok = Connect(reader);
    const auto slow = Connect(stalled);
    const auto gone = Connect(interrupted);
    // A small receive buffer that nobody drains; the write gives up after its time limit.
    const int small = 4096;
    setsockopt(stalled.GetFd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // Bounds how long the publication can block on the peer that does not read.
    OnCore([&] { m_Host.GetConnectionManager().Find(slow)->SetWriteTimeout(50ms); });
    // ID 200 was not handed out by Connect here, so it is a recipient without a connection. Of the
    // four, one should be served and three fail in different ways: timeout, disconnected, absent.
    for (const auto id : {ok, slow, gone, VXR::Network::ConnectionID{200}}) {
        Subscribe(id, kTableEdge);
    }

    const auto record = std::make_unique<TransformTypeTableSmallX1>();
    record->tables[0].info.pointCount = 7;
    // The packet is larger than a socket buffer: the reader reads while the daemon writes.
    auto read = std::async(std::launch::async, [&] { return reader.Read(); });
    const bool published = OnCore([&] {
        // Marked at once, removed later: the publication finds it in the table, disconnected.
        m_Host.GetConnectionManager().Find(gone)->ConnectionInterruptedInternal();
        return m_Api.RegisterTransformData(kTableEdge, 1, std::make_unique<TransformTypeTableSmallX1>(*record));
    });
    // Publishing reports success because the record was accepted, even though three recipients
    // failed.
    EXPECT_TRUE(published);

    const auto envelope = read.get();
    ASSERT_TRUE(envelope.has_value());
    EXPECT_EQ(envelope->header.size, sizeof(VXR::Packet::Transform::Data<TransformTypeTableSmallX1>));
    ASSERT_NE(Stored<TransformTypeTableSmallX1>(kTableEdge), nullptr);
    EXPECT_EQ(Stored<TransformTypeTableSmallX1>(kTableEdge)->tables[0].info.pointCount, 7U);
    const std::string line = "Failed to send updated transform data to all subscribed clients!\n";
    const std::string out = m_Capture.Out();
    EXPECT_NE(out.find(line), std::string::npos) << out;
    // First and last match at the same position means exactly one occurrence. The check before it
    // is needed, since both searches also agree when nothing is found.
    EXPECT_EQ(out.find(line), out.rfind(line)) << "one line for all failures";
    EXPECT_TRUE(interrupted.ClosedByHost());
    EXPECT_TRUE(stalled.ClosedByHost()) << "a stalled reader is dropped";
    // Lets the core finish removing dropped connections before they are counted. Three were made
    // and two dropped, so one remains.
    VXR::Testing::Drain(m_Host.GetCore());
    EXPECT_EQ(OnCore([&] { return m_Host.GetConnectionManager().GetConnectionCount(); }), 1U);
}

TEST_F(PublishingTest, DisagreeingContainersAreLoggedAndTheRestServed)
{
    RawPeer peer;
    const auto client = Connect(peer);
    // This second manager shares the host's graph and type manager but has its own subscriptions.
    // Records and events therefore still appear in the host, while the containers can be altered
    // without touching the host's own.
    TamperedSubscriptions subscriptions(m_Host.GetGraph(), m_Host.GetTransformTypeManager());
    auto& probe = Listen();
    const auto publish = [&](double dx) {
        return OnCore([&] {
            return subscriptions.RegisterTransformData(kMatrixEdge, 9, std::make_shared<TransformTypeMatrix>(Shift(dx)));
        });
    };

    // The edge is present with no subscribers, unlike an edge absent from the index. The record is
    // accepted, stored and announced, but nobody receives it.
    subscriptions.m_EdgeIndex[kMatrixEdge] = {};
    EXPECT_TRUE(publish(1)) << "an empty set of subscribers";
    EXPECT_TRUE(SameBytes(*Stored<TransformTypeMatrix>(kMatrixEdge), Shift(1)));
    EXPECT_EQ(probe.events.size(), 1U);
    EXPECT_TRUE(peer.NothingPending());

    // Subscription 7 is indexed but has no entry, so it is logged and skipped. Subscription 8 is
    // complete and must still get its packet.
    subscriptions.m_EdgeIndex[kMatrixEdge] = {7, 8};
    subscriptions.m_Subscriptions[8] = {client, kMatrixEdge};
    EXPECT_TRUE(publish(2));
    EXPECT_NE(m_Capture.Err().find("Mismatch between subscription containers! The subscription with ID: '7' "
                                   "registered to edge with ID: '" +
                                   kMatrixEdge.ToString() + " does not exist!\n"),
        std::string::npos)
        << m_Capture.Err();
    const auto packet = ReadMatrixPacket(peer);
    ASSERT_TRUE(packet.has_value());
    EXPECT_TRUE(SameBytes(packet->data, Shift(2)));
    EXPECT_EQ(m_Capture.Out().find("Failed to send"), std::string::npos);
}

TEST_F(PublishingTest, EmptyRecordIsRefusedBeforeAnything)
{
    RawPeer peer;
    Subscribe(Connect(peer), kMatrixEdge);
    // A valid record goes first and its packet is read, so the checks at the end can show that the
    // null one neither replaced it nor sent anything.
    ASSERT_TRUE(Publish(kMatrixEdge, 0, Shift(1)));
    ASSERT_TRUE(ReadMatrixPacket(peer).has_value());
    try {
        OnCore([&] { m_Api.RegisterTransformData(kMatrixEdge, 0, std::unique_ptr<TransformTypeMatrix>()); });
        ADD_FAILURE() << "no exception";
    } catch (const VXR::Exception::Base& e) {
        EXPECT_STREQ(e.what(), "ASSERT: Transform data pointer is null!");
    }
    EXPECT_TRUE(SameBytes(*Stored<TransformTypeMatrix>(kMatrixEdge), Shift(1)));
    EXPECT_TRUE(peer.NothingPending());
}

TEST_F(PublishingTest, WithoutListenersNoEventTypeHandlerIsMade)
{
    RawPeer peer;
    Subscribe(Connect(peer), kMatrixEdge);
    ASSERT_TRUE(Publish(kMatrixEdge, 0, Shift(1)));
    // The lookup is by type ID and must find nothing, since this test never calls Listen.
    const auto id = VXR::EventSystem::EventTypeHandler<VXR::Event::Transform::DataRegistered>::GetEventTypeID();
    EXPECT_EQ(OnCore([&] { return m_Host.GetEventManager().FindEventTypeHandler(id); }), nullptr);
}

TEST_F(PublishingTest, SendAllTransformsSendsTheStoredRecordToOneConnection)
{
    RawPeer asking;
    RawPeer other;
    const auto a = Connect(asking);
    const auto b = Connect(other);
    const auto type = VXR::Core::TypeHash<TransformTypeMatrix>();
    // Sends directly to the given connection, whether or not it is subscribed; the first peer
    // never subscribes here.
    const auto sendAll = [&](VXR::Network::ConnectionID to) {
        return OnCore([&] { return m_Host.GetTransformTypeManager().SendAllTransforms(type, kMatrixEdge, to); });
    };

    m_Capture.Clear();
    EXPECT_FALSE(sendAll(a)) << "nothing published yet";
    EXPECT_EQ(m_Capture.Out() + m_Capture.Err(), "");

    // Publishing is refused without a subscriber, so the other peer subscribes just to get a
    // record stored.
    Subscribe(b, kMatrixEdge);
    ASSERT_TRUE(Publish(kMatrixEdge, 42, Shift(4)));
    ASSERT_TRUE(ReadMatrixPacket(other).has_value());
    EXPECT_TRUE(sendAll(a));
    const auto packet = ReadMatrixPacket(asking);
    ASSERT_TRUE(packet.has_value());
    // A resent record carries update 0 and timestamp 0, although it was published with 42. A
    // published packet carries update 1.
    EXPECT_EQ(packet->update, 0);
    EXPECT_EQ(packet->timestamp, 0);
    EXPECT_EQ(packet->edge, kMatrixEdge);
    EXPECT_TRUE(SameBytes(packet->data, Shift(4)));
    EXPECT_TRUE(other.NothingPending());

    EXPECT_FALSE(sendAll(3));
    EXPECT_NE(m_Capture.Out().find("Failed to send transform data of type: 'VXR::ImagePipeline::TransformTypeMatrix', "
                                   "to client connection ID: '3'\n"),
        std::string::npos)
        << m_Capture.Out();

    // Fires the event by hand while the other peer's subscription stays in place, so it is the
    // event itself that must clear the stored record.
    OnCore([&] {
        m_Host.GetEventManager().GetEventTypeHandler<VXR::Event::EdgeUnsubscribed>(true)->FireEvent({kMatrixEdge});
    });
    EXPECT_FALSE(sendAll(a)) << "the cache forgets an unsubscribed edge";
}

TEST_F(PublishingTest, HandlersRegisterTheirPacketTypesWhileTheyLive)
{
    const auto packetType = VXR::Network::PacketTypeHandler<MatrixPacket>::GetPacketTypeID();
    auto& packets = m_Host.GetConnectionManager().GetPacketManager();
    EXPECT_TRUE(packets.IsPacketTypeRegistered(packetType));
    try {
        // A second registration of the same type must throw and leave the first handler and its
        // packet type intact.
        RegisterTypes<TransformTypeMatrix>();
        ADD_FAILURE() << "no exception";
    } catch (const VXR::Exception::Base& e) {
        EXPECT_NE(std::string(e.what()).find("is already registered"), std::string::npos) << e.what();
    }
    RawPeer peer;
    Subscribe(Connect(peer), kMatrixEdge);
    EXPECT_TRUE(Publish(kMatrixEdge, 0, Shift(1))) << "the first handler still works";
    OnCore([&] { m_Host.GetTransformTypeManager().UnregisterTransformType<TransformTypeMatrix>(); });
    EXPECT_FALSE(packets.IsPacketTypeRegistered(packetType));
}

} // namespace
