#include "ConnectionTestSupport.hpp"

#include "VXR/EventSystem/EventManager.hpp"
#include "VXR/Network/Library/ConnectionManager.hpp"
#include "VXR/Network/Protocol.hpp"

#include "support/CoreThread.hpp"
#include "support/OutputCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using VXR::Network::PacketHeader;
using VXR::Network::StreamConnection;
using VXR::Network::Protocol::MessageType;
using VXR::Testing::Bytes;
using VXR::Testing::Peer;
using VXR::Testing::WaitOnCore;

constexpr std::uint64_t Message(MessageType type)
{
    return static_cast<std::uint64_t>(type);
}

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class StreamConnectionTest : public ::testing::Test {
protected:
    struct Received {
        std::uint64_t type;
        std::vector<std::byte> body;
        bool operator==(const Received&) const = default;
    };

    void SetUp() override
    {
        types.RegisterWith(connections.GetPacketManager());
        connections.SetMessageHandler(MessageHandler());
    }

    void TearDown() override
    {
        connections.CloseAll();
        EXPECT_TRUE(WaitOnCore(core, [&] { return connections.GetConnectionCount() == 0; }));
        ExpectNothingHeld();
        core.Invoke([&] {
            for (const auto& type : types.types) {
                connections.GetPacketManager().UnregisterPacketType(type.id);
            }
        });
    }

    StreamConnection::MessageCallback MessageHandler()
    {
        return [this](StreamConnection&, const PacketHeader& header, std::vector<std::byte> body) {
            if (onMessage) {
                onMessage();
            }
            const std::lock_guard lock(mutex);
            messages.push_back({header.packetTypeID, std::move(body)});
        };
    }

    std::vector<Received> Messages()
    {
        const std::lock_guard lock(mutex);
        return messages;
    }

    // Read on the core thread, which writes the log lines.
    std::string Err() { return core.Invoke([&] { return capture.Err(); }); }

    void ExpectNothingHeld()
    {
        EXPECT_TRUE(WaitOnCore(core, [&] {
            return connections.GetPacketBytesInUse() == 0 && StreamConnection::GetBytesReceiving() == 0;
        })) << connections.GetPacketBytesInUse() << " " << StreamConnection::GetBytesReceiving();
    }

    VXR::Testing::OutputCapture capture;
    VXR::Testing::CoreThread core;
    VXR::EventSystem::EventManager events{core.Core()};
    VXR::Testing::TestPacketTypes types;
    VXR::Testing::TestType& small = types.Add(0x7E57'0000'0000'0001, 64);
    VXR::Testing::TestType& large = types.Add(0x7E57'0000'0000'0002, 1U << 20);
    VXR::Testing::TestType& oversized = types.Add(0x7E57'0000'0000'0003, 9U << 20);
    VXR::Network::Library::ConnectionManager connections{core.Core(), events};
    std::function<void()> onMessage;
    std::mutex mutex;
    std::vector<Received> messages;
};

TEST_F(StreamConnectionTest, DeliversPacketsAndMessages)
{
    Peer peer;
    const auto connection = connections.Adopt(peer.Release());
    const auto first = Bytes(small.size, 1);
    const auto second = Bytes(small.size, 2);
    const auto request = Bytes(1000, 3);
    peer.SendRecord(small.id, first);
    peer.SendRecord(Message(MessageType::GraphRequest), {});
    peer.SendRecord(Message(MessageType::Subscribe), request);
    peer.SendRecord(small.id, second);
    ASSERT_TRUE(WaitOnCore(core, [&] { return small.Received() == 2 && Messages().size() == 2; }));
    EXPECT_EQ(small.Packets(), (std::vector{first, second}));
    EXPECT_EQ(Messages(), (std::vector<Received>{{Message(MessageType::GraphRequest), {}},
                              {Message(MessageType::Subscribe), request}}));
    EXPECT_TRUE(connection->IsConnected());
}

TEST_F(StreamConnectionTest, BadInputClosesOnlyThatConnection)
{
    Peer good;
    connections.Adopt(good.Release());
    struct Case {
        const char* name;
        std::function<void(const Peer&)> send;
        const char* log;
        std::function<void()> arrange = [] {};
        bool takesMessages = true;
    };
    const auto subscribe = Message(MessageType::Subscribe);
    const Case cases[] = {
        {"unknown type", [](const Peer& p) { p.SendHeader(12345, 64); }, "Refused packet of unknown type: '12345'"},
        {"size not the type's", [&](const Peer& p) { p.SendHeader(small.id, 65); }, "whose size 65 is not 64"},
        {"packet larger than a connection may receive",
            [&](const Peer& p) { p.SendHeader(oversized.id, oversized.size); },
            "more than a connection may receive at once"},
        {"message larger than any", [&](const Peer& p) { p.SendHeader(subscribe, (1U << 20) + 1); },
            "whose size 1048577 is more than 1048576"},
        {"message on a connection that takes none", [&](const Peer& p) { p.SendRecord(subscribe, Bytes(20, 1)); },
            "this connection takes none", [] {}, false},
        {"packet cannot be made", [&](const Peer& p) { p.SendRecord(small.id, Bytes(small.size, 1)); },
            "std::bad_alloc", [&] { small.onInstantiate = [] { throw std::bad_alloc(); }; }},
        {"packet handler throws", [&](const Peer& p) { p.SendRecord(small.id, Bytes(small.size, 1)); },
            "Refused packet: bad record", [&] { small.onHandle = [] { throw std::runtime_error("bad record"); }; }},
        {"message handler throws", [&](const Peer& p) { p.SendRecord(subscribe, Bytes(20, 1)); },
            "Refused message: bad request", [&] { onMessage = [] { throw std::runtime_error("bad request"); }; }},
    };
    for (const auto& c : cases) {
        capture.Clear();
        core.Invoke([&] { c.arrange(); });
        connections.SetMessageHandler(c.takesMessages ? MessageHandler() : nullptr);
        Peer bad;
        const auto connection = connections.Adopt(bad.Release());
        c.send(bad);
        // The peer is let go: its sends no longer block on a connection nobody reads.
        EXPECT_TRUE(bad.SeesEnd()) << c.name;
        EXPECT_TRUE(WaitOnCore(core, [&] { return connections.GetConnectionCount() == 1; })) << c.name;
        EXPECT_FALSE(connection->IsConnected()) << c.name;
        EXPECT_NE(Err().find(c.log), std::string::npos) << c.name << ": " << Err();
        ExpectNothingHeld();
        core.Invoke([&] {
            small.onInstantiate = nullptr;
            small.onHandle = nullptr;
            onMessage = nullptr;
        });
    }
    EXPECT_EQ(small.Received(), 0U);
    good.SendRecord(small.id, Bytes(small.size, 2));
    good.SendRecord(subscribe, Bytes(20, 3));
    EXPECT_TRUE(WaitOnCore(core, [&] { return small.Received() == 1 && Messages().size() == 1; }));
}

TEST_F(StreamConnectionTest, CloseWhileABodyIsReadDropsThePacket)
{
    Peer peer;
    const auto connection = connections.Adopt(peer.Release());
    // The close is queued the moment the body read starts; the body is already there.
    core.Invoke([&] { small.onInstantiate = [&] { connection->Close(); }; });
    peer.SendRecord(small.id, Bytes(small.size, 1));
    EXPECT_TRUE(peer.SeesEnd());
    EXPECT_TRUE(WaitOnCore(core, [&] { return connections.GetConnectionCount() == 0; }));
    core.Drain();
    EXPECT_EQ(small.Empty(), 0);
    EXPECT_EQ(small.Received(), 0U);
    core.Invoke([&] { small.onInstantiate = nullptr; });
}

TEST_F(StreamConnectionTest, CloseAllWhileDataArrivesDropsWhatIsUnread)
{
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 8; ++i) {
        auto& peer = *peers.emplace_back(std::make_unique<Peer>());
        connections.Adopt(peer.Release());
        for (unsigned n = 0; n < 20; ++n) {
            peer.SendRecord(small.id, Bytes(small.size, n));
        }
    }
    connections.CloseAll();
    EXPECT_TRUE(WaitOnCore(core, [&] { return connections.GetConnectionCount() == 0; }));
    for (const auto& peer : peers) {
        EXPECT_TRUE(peer->SeesEnd());
    }
    core.Drain();
    EXPECT_EQ(small.Empty(), 0);
}

TEST_F(StreamConnectionTest, UnfinishedBodyIsClosedAfterTheTimeLimit)
{
    struct Case {
        const char* name;
        std::uint64_t type;
        std::uint32_t size;
    };
    const Case cases[] = {
        {"packet", large.id, large.size},
        {"message", Message(MessageType::Subscribe), 1000},
    };
    for (const auto& c : cases) {
        capture.Clear();
        // Has received a whole packet: its time limit no longer runs.
        Peer healthy;
        const auto healthyConnection = connections.Adopt(healthy.Release());
        healthyConnection->SetReceiveTimeout(std::chrono::milliseconds(20));
        healthy.SendRecord(small.id, Bytes(small.size, 1));
        ASSERT_TRUE(WaitOnCore(core, [&] { return small.Received() == 1; })) << c.name;

        Peer stalled;
        const auto connection = connections.Adopt(stalled.Release());
        connection->SetReceiveTimeout(std::chrono::milliseconds(20));
        stalled.SendHeader(c.type, c.size);
        stalled.Send("partial", 7);
        EXPECT_TRUE(stalled.SeesEnd()) << c.name;
        EXPECT_NE(Err().find("did not arrive within 20 ms"), std::string::npos) << c.name << ": " << Err();
        EXPECT_TRUE(WaitOnCore(core, [&] { return connections.GetConnectionCount() == 1; })) << c.name;
        EXPECT_TRUE(healthyConnection->IsConnected()) << c.name;
        ExpectNothingHeld();
        connections.CloseAll();
        ASSERT_TRUE(WaitOnCore(core, [&] { return connections.GetConnectionCount() == 0; }));
        small.Clear();
    }
}

TEST_F(StreamConnectionTest, HeaderOnlySendersStayWithinTheProcessLimit)
{
    const std::uint64_t size = large.size;
    const VXR::Testing::ProcessReceiveLimit limit(3 * size + size / 2);
    std::vector<std::pair<std::unique_ptr<Peer>, std::shared_ptr<StreamConnection>>> senders;
    for (int i = 0; i < 6; ++i) {
        auto peer = std::make_unique<Peer>();
        auto connection = connections.Adopt(peer->Release());
        peer->SendHeader(large.id, large.size);
        senders.emplace_back(std::move(peer), std::move(connection));
    }
    ASSERT_TRUE(WaitOnCore(core, [&] { return connections.GetConnectionCount() == 3; }));
    EXPECT_EQ(StreamConnection::GetBytesReceiving(), 3 * size);
    EXPECT_EQ(Count(Err(), "bytes of all connections are still to arrive"), 3U) << Err();
    EXPECT_EQ(std::count_if(senders.begin(), senders.end(), [](const auto& s) { return !s.second->IsConnected(); }), 3);

    // A body that completes makes room for the next sender.
    const auto it = std::find_if(senders.begin(), senders.end(), [](const auto& s) { return s.second->IsConnected(); });
    ASSERT_NE(it, senders.end());
    const auto body = Bytes(large.size, 4);
    it->first->Send(body.data(), body.size());
    ASSERT_TRUE(WaitOnCore(core, [&] { return large.Received() == 1; }));
    EXPECT_TRUE(WaitOnCore(core, [&] { return StreamConnection::GetBytesReceiving() == 2 * size; }));
    Peer next;
    const auto connection = connections.Adopt(next.Release());
    next.SendHeader(large.id, large.size);
    EXPECT_TRUE(WaitOnCore(core, [&] { return StreamConnection::GetBytesReceiving() == 3 * size; }));
    EXPECT_TRUE(connection->IsConnected());
}

TEST_F(StreamConnectionTest, WritesWholeRecordsAndRefusesOnceClosed)
{
    Peer peer;
    const auto connection = connections.Adopt(peer.Release());
    const auto body = Bytes(300'000, 9);
    PacketHeader header;
    header.size = static_cast<std::uint32_t>(body.size());
    header.packetTypeID = Message(MessageType::Graph);
    header.sender = 7;
    std::vector<std::byte> received;
    std::thread reader([&] { received = peer.Receive(sizeof(header) + body.size()); });
    EXPECT_TRUE(connection->SendBytes(header, body.data(), body.size()));
    reader.join();
    PacketHeader got;
    std::memcpy(&got, received.data(), sizeof(got));
    EXPECT_EQ(got.size, header.size);
    EXPECT_EQ(got.packetTypeID, header.packetTypeID);
    EXPECT_EQ(got.sender, 7);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), received.begin() + sizeof(header)));

    connection->Close();
    EXPECT_FALSE(connection->SendBytes(header, body.data(), body.size()));
    EXPECT_TRUE(peer.SeesEnd());
}

} // namespace
