/*
 * Sends transform packets through a real connection and checks what ends up in the per-type
 * caches. A test writes packets with the fixture's writer, the host's core receives them and hands
 * them to the handler of their type, and the test then waits on the core until the expected record
 * is there. Handlers, caches and events are touched only on the core, through Invoke or
 * WaitOnCore. Packets of one connection are handled in order, so a test can prove that a packet
 * was dropped by sending a good one after it and waiting for that.
 */
#include "Common/TransformSystem/TransformTypeManagerBase.hpp"
#include "Common/TransformTypes.hpp"
#include "LibraryBase/TransformSystem/TransformTypeHandler.hpp"

#include "support/LibraryHost.hpp"
#include "support/OutputCapture.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace VXR::ImagePipeline;
using VXR::EnumSpace;
using VXR::Space;
using VXR::Event::Transform::DataRegistered;
using VXR::GraphSystem::EdgeID;
using VXR::GraphSystem::NodeID;
using VXR::Packet::Transform::Data;
using VXR::TransformSystem::TransformDataCache;
using VXR::TransformSystem::TransformTypeHandler;
using VXR::TransformSystem::TransformTypeHandlerBase;

// The two edges share the YUV node, one ending and the other starting there, so a lookup that went
// by that node alone would mix them up.
const EdgeID kEdge(NodeID(Space(EnumSpace::SENSOR, 0)), NodeID(Space(EnumSpace::YUV, 0)), 0);
const EdgeID kOtherEdge(NodeID(Space(EnumSpace::YUV, 0)), NodeID(Space(EnumSpace::ENCODED, 1)), 0);

// Keeps a copy of each event in order of arrival. The tests read the list inside core.Invoke.
struct DataRegisteredRecorder : VXR::EventSystem::IEventListener<DataRegistered> {
    void OnEvent(const DataRegistered& event) override { received.push_back(event); }
    std::vector<DataRegistered> received;
};

// Runs a library host with a handler for each library transform type and two subscribed edges.
// Tests that expect announcements must call Listen before they write.
class TransformTypeHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Handler<T>() looks its type up with at(), so each type a test asks for has to be
        // registered here first.
        host.core.Invoke([&] {
            LibraryTransformTypes::ForEach([&]<typename T>() {
                host.transformTypes.RegisterTransformTypeBase<TransformTypeHandler<T>>(host.connections);
            });
        });
        // What the client host records when the daemon answers a subscription.
        for (const auto& edge : {kEdge, kOtherEdge}) {
            host.connections.GetSubscribedEdges().Add(edge);
        }
    }

    // The order matters: connections are closed and seen to be gone before the handlers are
    // unregistered, so that no packet can still arrive for a type that has lost its handler.
    void TearDown() override
    {
        host.connections.CloseAll();
        EXPECT_TRUE(VXR::Testing::WaitOnCore(host.core, [&] { return host.connections.GetConnectionCount() == 0; }));
        host.core.Invoke([&] {
            // The event system holds a pointer to the recorder, which is destroyed before the
            // host, so it must be taken out here. Tests that never listened have nothing to
            // remove.
            if (listening) {
                host.events.RemoveEventListener<DataRegistered>(&registered);
            }
            LibraryTransformTypes::ForEach([&]<typename T>() { host.transformTypes.UnregisterTransformType<T>(); });
        });
        // Dropped, malformed and cut-off packets must give back their bytes just like the ones
        // that were cached.
        EXPECT_EQ(host.connections.GetPacketBytesInUse(), 0U);
    }

    // Not part of SetUp, because NoAnnouncementWithoutListenersEver depends on nobody having
    // listened for this event.
    void Listen()
    {
        host.core.Invoke([&] { host.events.AddEventListener<DataRegistered>(&registered); });
        listening = true;
    }

    // Call this on the core only. An unregistered type makes at() throw, and a handler of another
    // class makes the cast throw.
    template <typename T>
    TransformTypeHandler<T>& Handler()
    {
        const auto& handlers = host.transformTypes.GetTransformTypeHandlers();
        return dynamic_cast<TransformTypeHandler<T>&>(*handlers.at(TransformTypeHandlerBase<T>::GetTransformTypeID()));
    }

    // Gives nullptr when the edge has no record. The shared pointer keeps the record alive for the
    // caller even after the core replaces or drops the cache entry.
    template <typename T>
    std::shared_ptr<const T> Cached(const EdgeID& edge)
    {
        return host.core.Invoke([&] { return Handler<T>().GetCache().GetTransformData(edge); });
    }

    // The predicate sees only records that exist, so it need not check for null. T cannot be
    // deduced from a lambda passed as std::function, which is why callers spell it out.
    template <typename T>
    bool WaitForData(const EdgeID& edge, std::function<bool(const T&)> matches)
    {
        return VXR::Testing::WaitOnCore(host.core, [&] {
            const auto record = Handler<T>().GetCache().GetTransformData(edge);
            return record && matches(*record);
        });
    }

    // The translation lands in m[6], which the tests use to tell packets apart. The values they
    // pass, such as 0.25 and 0.125, are exact in binary, so comparing with == works.
    static Data<TransformTypeMatrix> MatrixPacket(const EdgeID& edge, double translation, std::int32_t timestamp)
    {
        Data<TransformTypeMatrix> packet;
        packet.edge = edge;
        packet.timestamp = timestamp;
        packet.data = TransformTypeMatrix::Identity().Translate(translation, 0);
        packet.data.srcWidth = 1920;
        return packet;
    }

    VXR::Testing::LibraryHost host;
    // Has to stay below host: it is built from the host's connections and must be destroyed before
    // them.
    VXR::Testing::PacketWriter writer{host.connections};
    DataRegisteredRecorder registered;
    bool listening = false;
};

TEST_F(TransformTypeHandlerTest, FirstPacketCreatesTheEntryAndIsAnnounced)
{
    Listen();
    EXPECT_FALSE(host.core.Invoke([&] { return Handler<TransformTypeMatrix>().HasData(kEdge); }));
    writer.Write(MatrixPacket(kEdge, 0.25, 17));
    ASSERT_TRUE(WaitForData<TransformTypeMatrix>(kEdge, [](const auto& m) { return m.m[6] == 0.25; }));
    host.core.Invoke([&] {
        EXPECT_TRUE(Handler<TransformTypeMatrix>().HasData(kEdge));
        EXPECT_FALSE(Handler<TransformTypeMatrix>().HasData(kOtherEdge));
        // The ASSERT leaves only this lambda, which is enough to guard the accesses to element 0
        // below.
        ASSERT_EQ(registered.received.size(), 1U);
        EXPECT_EQ(registered.received[0].edge, kEdge);
        EXPECT_EQ(registered.received[0].timestamp, 17);
    });
    EXPECT_EQ(Cached<TransformTypeMatrix>(kEdge)->srcWidth, 1920U);
}

TEST_F(TransformTypeHandlerTest, LaterPacketReplacesWhateverItsTimestamp)
{
    writer.Write(MatrixPacket(kEdge, 0.25, 100));
    ASSERT_TRUE(WaitForData<TransformTypeMatrix>(kEdge, [](const auto& m) { return m.m[6] == 0.25; }));
    const auto earlier = Cached<TransformTypeMatrix>(kEdge);

    // The timestamp goes back from 100 to 50, yet the record is replaced: order of arrival
    // decides.
    writer.Write(MatrixPacket(kEdge, 0.5, 50));
    ASSERT_TRUE(WaitForData<TransformTypeMatrix>(kEdge, [](const auto& m) { return m.m[6] == 0.5; }));
    // Whoever took the earlier record keeps it unchanged.
    EXPECT_EQ(earlier->m[6], 0.25);
    // Since the earlier record is still held, its address cannot have been reused, so a different
    // pointer proves that a new record was stored rather than the old one overwritten.
    EXPECT_NE(Cached<TransformTypeMatrix>(kEdge), earlier);
}

TEST_F(TransformTypeHandlerTest, NoAnnouncementWithoutListenersEver)
{
    writer.Write(MatrixPacket(kEdge, 0.25, 1));
    ASSERT_TRUE(WaitForData<TransformTypeMatrix>(kEdge, [](const auto&) { return true; }));
    // Asked with false, the lookup returns nullptr here: storing a record must not bring the
    // event's handler into being.
    host.core.Invoke([&] { EXPECT_EQ(host.events.GetEventTypeHandler<DataRegistered>(false), nullptr); });
}

TEST_F(TransformTypeHandlerTest, UnsubscribingDropsTheEdge)
{
    writer.Write(MatrixPacket(kEdge, 0.25, 1));
    writer.Write(MatrixPacket(kOtherEdge, 0.75, 1));
    ASSERT_TRUE(WaitForData<TransformTypeMatrix>(kOtherEdge, [](const auto&) { return true; }));
    // Only the event is fired; the edge stays in the host's set of subscribed edges. That is why
    // the packet written at the end of this test is still accepted.
    const auto unsubscribe = [&](const EdgeID& edge) {
        host.core.Invoke([&] {
            host.events.GetEventTypeHandler<VXR::Event::EdgeUnsubscribed>(false)->FireEvent({edge});
        });
    };
    // Never cached, but it ends at the same node as kEdge. Unsubscribing it must do nothing.
    const EdgeID unknown(NodeID(Space(EnumSpace::MASK, 3)), NodeID(Space(EnumSpace::YUV, 0)), 0);
    unsubscribe(unknown);
    unsubscribe(kEdge);
    EXPECT_EQ(Cached<TransformTypeMatrix>(kEdge), nullptr);
    EXPECT_NE(Cached<TransformTypeMatrix>(kOtherEdge), nullptr);

    // A later packet fills the entry again.
    writer.Write(MatrixPacket(kEdge, 0.125, 2));
    EXPECT_TRUE(WaitForData<TransformTypeMatrix>(kEdge, [](const auto& m) { return m.m[6] == 0.125; }));
}

TEST_F(TransformTypeHandlerTest, TypesOfOneEdgeAreCachedApart)
{
    Data<TransformTypeCrop> crop;
    crop.edge = kEdge;
    crop.data = {10, 20, 640, 480, 1920, 1080};
    writer.Write(crop);
    writer.Write(MatrixPacket(kEdge, 0.25, 1));
    ASSERT_TRUE(WaitForData<TransformTypeMatrix>(kEdge, [](const auto&) { return true; }));
    ASSERT_TRUE(WaitForData<TransformTypeCrop>(kEdge, [](const auto& c) { return c.width == 640; }));
    // This type was never sent, so data of other types on the same edge must not make it appear.
    EXPECT_EQ(Cached<TransformTypeBuiltin>(kEdge), nullptr);

    // One event is enough to clear the edge in the caches of all types.
    host.core.Invoke([&] { host.events.GetEventTypeHandler<VXR::Event::EdgeUnsubscribed>(false)->FireEvent({kEdge}); });
    EXPECT_EQ(Cached<TransformTypeMatrix>(kEdge), nullptr);
    EXPECT_EQ(Cached<TransformTypeCrop>(kEdge), nullptr);
}

TEST_F(TransformTypeHandlerTest, EveryTableSizeArrivesWhole)
{
    const auto send = [&]<typename T>() {
        // Table records can take megabytes, so the packet lives on the heap and not on the stack.
        auto packet = std::make_unique<Data<T>>();
        packet->edge = kEdge;
        auto& last = packet->data.tables[T::kTableCount - 1];
        // Only the last table and its very last point are marked, so a record cut short anywhere
        // would miss them. A count of 7 describes no real grid here, which does not matter: the
        // handler stores the table without checking its layout.
        last.info.pointCount = 7;
        last.points[T::kCapacity - 1] = {12.5F, 3.0F};
        writer.Write(*packet);
        EXPECT_TRUE(WaitForData<T>(kEdge, [](const T& t) {
            const auto& table = t.tables[T::kTableCount - 1];
            return table.info.pointCount == 7 && table.points[T::kCapacity - 1].x == 12.5F;
        }));
    };
    LibraryTransformTypes::ForEach([&]<typename T>() {
        // Types without tables, such as the matrix and the crop, are skipped at compile time.
        if constexpr (requires { T::kTableCount; }) {
            send.template operator()<T>();
        }
    });
}

// Tests the cache alone, without host or packets. An empty pointer may be stored, but it counts as
// no data and also hides a record stored before it.
TEST(TransformDataCacheTest, OnlyARecordCountsAsData)
{
    VXR::Testing::CoreThread core;
    VXR::EventSystem::EventManager events{core.Core()};
    using Record = TransformDataCache<TransformTypeMatrix>::Record;
    const auto record = std::make_shared<const TransformTypeMatrix>();
    struct Case {
        const char* name;
        // Stored one after another for the same edge, so the last one decides.
        std::vector<Record> stored;
        bool unsubscribed;
        bool hasData;
    };
    const Case cases[] = {
        {"nothing stored", {}, false, false},
        {"a record", {record}, false, true},
        {"an empty pointer", {nullptr}, false, false},
        {"a record replaced by an empty pointer", {record, nullptr}, false, false},
        {"an empty pointer replaced by a record", {nullptr, record}, false, true},
        {"a record, then unsubscribed", {record}, true, false},
    };
    core.Invoke([&] {
        for (const auto& c : cases) {
            // A fresh cache for each case keeps records from leaking into the next, and it is
            // created and destroyed on the core.
            TransformDataCache<TransformTypeMatrix> cache(events);
            for (const auto& stored : c.stored) {
                cache.SetTransformData(kEdge, stored);
            }
            if (c.unsubscribed) {
                events.GetEventTypeHandler<VXR::Event::EdgeUnsubscribed>(false)->FireEvent({kEdge});
            }
            EXPECT_EQ(cache.HasData(kEdge), c.hasData) << c.name;
            EXPECT_EQ(cache.GetTransformData(kEdge) != nullptr, c.hasData) << c.name;
            EXPECT_FALSE(cache.HasData(kOtherEdge)) << c.name;
        }
    });
}

TEST_F(TransformTypeHandlerTest, DataOfAnEdgeNotSubscribedIsDropped)
{
    VXR::Testing::OutputCapture capture;
    const EdgeID stranger(NodeID(Space(EnumSpace::MASK, 0)), NodeID(Space(EnumSpace::ENCODED, 0)), 0);
    writer.Write(MatrixPacket(stranger, 0.25, 1));
    // Written behind the stranger's packet: once this record is there, the other packet has been
    // dealt with.
    writer.Write(MatrixPacket(kEdge, 0.25, 1));
    ASSERT_TRUE(WaitForData<TransformTypeMatrix>(kEdge, [](const auto&) { return true; }));
    EXPECT_EQ(Cached<TransformTypeMatrix>(stranger), nullptr);
    EXPECT_NE(capture.Err().find("Dropped transform data of type: 'VXR::ImagePipeline::TransformTypeMatrix' for edge: '" +
                                 stranger.ToString() + "', which this client has not subscribed to"),
        std::string::npos)
        << capture.Err();

    host.connections.GetSubscribedEdges().Remove(kOtherEdge);
    writer.Write(MatrixPacket(kOtherEdge, 0.5, 2));
    // The value must differ from the 0.25 already cached for this edge, or the wait would succeed
    // before the new packets were handled.
    writer.Write(MatrixPacket(kEdge, 0.5, 2));
    ASSERT_TRUE(WaitForData<TransformTypeMatrix>(kEdge, [](const auto& m) { return m.m[6] == 0.5; }));
    EXPECT_EQ(Cached<TransformTypeMatrix>(kOtherEdge), nullptr) << "no longer subscribed";
}

// A byte other than 0 or 1 cannot be read as the record's direction: the record is not taken.
TEST_F(TransformTypeHandlerTest, BuiltinRecordWithAnUnreadableDirectionIsDropped)
{
    VXR::Testing::OutputCapture capture;
    struct Case {
        const EdgeID& edge;
        std::uint8_t direction;
        bool taken;
    };
    // The good record comes last and on the other edge, so that it can serve as the marker and
    // kEdge must stay empty.
    const Case cases[] = {{kEdge, 2, false}, {kEdge, 0xFF, false}, {kOtherEdge, 1, true}};
    for (const auto& c : cases) {
        Data<TransformTypeBuiltin> packet;
        packet.edge = c.edge;
        packet.data.srcWidth = 640;
        // Copies the raw byte, since assigning 2 or 0xFF to the bool would store true.
        std::memcpy(&packet.data.direction, &c.direction, sizeof(c.direction));
        writer.Write(packet);
    }
    // Packets of one connection are handled in order: the last one's arrival means all have been.
    ASSERT_TRUE(WaitForData<TransformTypeBuiltin>(kOtherEdge, [](const auto& b) { return b.srcWidth == 640; }));
    for (const auto& c : cases) {
        EXPECT_EQ(Cached<TransformTypeBuiltin>(c.edge) != nullptr, c.taken) << "direction byte " << int{c.direction};
    }
    EXPECT_TRUE(Cached<TransformTypeBuiltin>(kOtherEdge)->direction);
    EXPECT_NE(capture.Err().find("Dropped malformed transform data of type: 'VXR::ImagePipeline::TransformTypeBuiltin' "
                                 "for edge: '" + kEdge.ToString() + "'"),
        std::string::npos)
        << capture.Err();
}

// The same fixture under a suite name of its own.
class ConnectionRefusalTest : public TransformTypeHandlerTest {};

TEST_F(ConnectionRefusalTest, BadEnvelopesCloseTheConnection)
{
    VXR::Testing::OutputCapture capture;
    struct Case {
        const char* name;
        std::function<void(VXR::Testing::PacketWriter&)> write;
        const char* log;
    };
    const auto matrixID = VXR::Network::PacketTypeHandler<Data<TransformTypeMatrix>>::GetPacketTypeID();
    // A matrix packet is 112 bytes. The first case has a fitting size but an unknown type, the
    // second a known type with size 0xFFFFFFF0, which is 4294967280, and the third ends after 3 of
    // its 112 bytes. With nullptr no message is checked, only that the connection closes.
    const Case cases[] = {
        {"unknown type", [](auto& w) { w.WriteHeader(12345, 112); }, "Refused packet of unknown type: '12345'"},
        {"wrong size", [&](auto& w) { w.WriteHeader(matrixID, 0xFFFFFFF0U); }, "whose size 4294967280 is not 112"},
        {"cut short", [&](auto& w) {
             w.WriteHeader(matrixID, 112);
             w.WriteBytes("abc", 3);
             w.CloseWriter();
         },
            nullptr},
    };
    for (const auto& c : cases) {
        // Without this, a message from an earlier case could satisfy the search.
        capture.Clear();
        // Each case gets its own connection, because the refusal closes it and the fixture's
        // writer is still needed at the end.
        VXR::Testing::PacketWriter bad(host.connections);
        c.write(bad);
        EXPECT_TRUE(VXR::Testing::WaitOnCore(host.core, [&] { return !bad.Connection()->IsConnected(); })) << c.name;
        if (c.log != nullptr) {
            EXPECT_NE(capture.Err().find(c.log), std::string::npos) << c.name << ": " << capture.Err();
        }
    }
    // The other connection still works.
    writer.Write(MatrixPacket(kEdge, 0.25, 1));
    EXPECT_TRUE(WaitForData<TransformTypeMatrix>(kEdge, [](const auto&) { return true; }));
}

} // namespace
