/*
 * These tests drive a connection manager over real Unix sockets, with a peer at one end and the
 * manager on a core thread at the other. The fixture's handlers record each message and each
 * removed connection under a mutex, and the test thread polls those records or the manager's table
 * until the expected state appears. Connections enter through a listening socket or by handing
 * over a descriptor, and leave by peer action, error, timeout or request. Several tests hold the
 * core thread or the table's shared lock on purpose, to fix the order in which queued work and
 * removals happen.
 */
#include "ConnectionTestSupport.hpp"

#include "VXR/EventSystem/EventManager.hpp"
#include "VXR/Network/Protocol.hpp"
#include "VXR/Network/Service/ConnectionManager.hpp"

#include "support/CoreThread.hpp"
#include "support/OutputCapture.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using VXR::Network::ConnectionID;
using VXR::Network::PacketHeader;
using VXR::Network::Protocol::MessageType;
using VXR::Network::Service::ConnectionManager;
using VXR::Testing::Bytes;
using VXR::Testing::Peer;
using VXR::Testing::WaitOnCore;

constexpr std::uint64_t kSubscribe = static_cast<std::uint64_t>(MessageType::Subscribe);
constexpr std::uint64_t kGraph = static_cast<std::uint64_t>(MessageType::Graph);

// A directory of its own for each test that needs a socket path. It can't be copied, because the
// destructor of either copy would delete the directory under the other.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable string,
        // and m_Path is taken from it only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "vxr-connections-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_Path = pattern;
    }
    // Removes the directory with whatever is still in it, so a test that ends early leaves no
    // socket file behind.
    ~TempDir() { std::filesystem::remove_all(m_Path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string File(const char* name) const { return (m_Path / name).string(); }

private:
    std::filesystem::path m_Path;
};

sockaddr_un Address(const std::string& path)
{
    // The structure starts zeroed and at most size - 1 characters are copied, so the path always
    // ends in a null. The path must be shorter than sun_path, since anything beyond that is cut
    // off.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

// A client of the daemon's socket.
int ConnectTo(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = Address(path);
    // On a Unix stream socket this succeeds once the connection is in the listener's backlog,
    // before anyone accepts it. Callers therefore wait for the connection count before they rely
    // on the manager knowing the client.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        throw std::runtime_error("connect failed");
    }
    // The caller owns the descriptor from here on.
    return fd;
}

// Collects what the manager reports. Tests compare the whole list of removals, not just its last
// entry, so a connection reported twice fails them as surely as one never reported.
class ServiceConnectionManagerTest : public ::testing::Test {
protected:
    // One delivered message. The defaulted equality lets a test compare sender, type and body in
    // one step.
    struct Received {
        ConnectionID id;
        std::uint64_t type;
        std::vector<std::byte> body;
        bool operator==(const Received&) const = default;
    };

    ServiceConnectionManagerTest()
    {
        // Both handlers capture the fixture, so they may run only while its members exist; the
        // destructor sees to that.
        manager->SetHandlers(
            [this](ConnectionID id, const PacketHeader& header, std::vector<std::byte> body) {
                const std::lock_guard lock(mutex);
                messages.push_back({id, header.packetTypeID, std::move(body)});
            },
            [this](ConnectionID id) {
                const std::lock_guard lock(mutex);
                removed.push_back(id);
                // Sticky: a single removal reported off the core thread keeps the flag set, and
                // the destructor fails the test for it.
                removedOffCore |= !core.Core().IsCoreContextThread();
            });
    }

    ~ServiceConnectionManagerTest() override
    {
        // Some tests destroy the manager themselves. Otherwise the table is emptied here, in the
        // destructor's body, because the lists and the mutex that the handlers use are destroyed
        // before the manager is.
        if (manager) {
            manager->CloseAll();
            EXPECT_TRUE(WaitOnCore(core, [&] { return manager->GetConnectionCount() == 0; }));
        }
        EXPECT_FALSE(removedOffCore);
    }

    // Returns a copy, so the caller can inspect it without the lock while further messages arrive.
    std::vector<Received> Messages()
    {
        const std::lock_guard lock(mutex);
        return messages;
    }
    std::vector<ConnectionID> Removed()
    {
        const std::lock_guard lock(mutex);
        return removed;
    }
    void ClearMessages()
    {
        const std::lock_guard lock(mutex);
        messages.clear();
    }
    void ClearRemoved()
    {
        const std::lock_guard lock(mutex);
        removed.clear();
    }
    // Reads the captured output on the core thread, so that the read takes its turn with the work
    // that runs there.
    std::string Err() { return core.Invoke([&] { return capture.Err(); }); }

    // Every removal queued before this call has run.
    bool WaitRemoved(std::size_t count)
    {
        // The count is the total since the last ClearRemoved, not the number of new removals. The
        // drain after the wait gives a surplus removal time to show up, which is what makes the
        // later comparisons with a one-element list meaningful.
        const bool done = WaitOnCore(core, [&] { return Removed().size() >= count; });
        core.Drain();
        return done;
    }

    // The order of these members matters: the manager is built from the core and the events, so it
    // is declared after them and destroyed before them.
    VXR::Testing::OutputCapture capture;
    VXR::Testing::CoreThread core;
    VXR::EventSystem::EventManager events{core.Core()};
    std::unique_ptr<ConnectionManager> manager = std::make_unique<ConnectionManager>(core.Core(), events);
    std::mutex mutex;
    std::vector<Received> messages;
    std::vector<ConnectionID> removed;
    bool removedOffCore = false;
};

TEST_F(ServiceConnectionManagerTest, ListensOnAUnixSocketInPlaceOfAStaleOne)
{
    const TempDir dir;
    const std::string path = dir.File("daemon.sock");
    {
        // Left behind by a daemon that is gone.
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = Address(path);
        // bind creates the socket file and closing the descriptor leaves it in place, so Listen
        // meets a path that exists but that nobody serves.
        ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ::close(stale);
    }
    manager->Listen(path);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // Users outside the owner and group must have no permission bits at all on the socket.
    EXPECT_EQ(info.st_mode & S_IRWXO, 0U);

    Peer client(ConnectTo(path));
    ASSERT_TRUE(WaitOnCore(core, [&] { return manager->GetConnectionCount() == 1; }));
    client.SendRecord(kSubscribe, Bytes(20, 1));
    ASSERT_TRUE(WaitOnCore(core, [&] { return Messages().size() == 1; }));
    // Identifiers start at 1, so the first client is connection 1.
    EXPECT_EQ(Messages().front(), (Received{1, kSubscribe, Bytes(20, 1)}));
    client.Close();
    EXPECT_TRUE(WaitRemoved(1));
    EXPECT_EQ(Removed(), std::vector<ConnectionID>{1});
    EXPECT_EQ(manager->GetConnectionCount(), 0U);

    // A socket that is served is not stale.
    ConnectionManager other(core.Core(), events);
    // The first manager still listens on the path, so taking it over would cut off its clients;
    // the second one has to fail instead.
    EXPECT_THROW(other.Listen(path), boost::system::system_error);

    // Destroying the manager also removes the socket file. The fixture's destructor then finds a
    // null pointer and skips its own closing.
    manager.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ServiceConnectionManagerTest, RefusesThe256thConnectionAndReusesTheLowestFreeID)
{
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<std::optional<ConnectionID>> ids;
    // The bound is inclusive, so with a maximum of 255 the loop makes 256 attempts and the last
    // one has to be refused.
    for (std::size_t i = 0; i <= ConnectionManager::kMaxConnections; ++i) {
        auto& peer = *peers.emplace_back(std::make_unique<Peer>());
        ids.push_back(manager->Adopt(peer.Release()));
    }
    for (std::size_t i = 0; i < ConnectionManager::kMaxConnections; ++i) {
        ASSERT_EQ(ids[i], std::optional<ConnectionID>(static_cast<ConnectionID>(i + 1)));
    }
    // A refused descriptor is closed as well as rejected: Adopt returns no identifier and the peer
    // sees the end of the stream.
    EXPECT_FALSE(ids.back());
    EXPECT_TRUE(peers.back()->SeesEnd());
    EXPECT_NE(Err().find("all 255 connections are in use"), std::string::npos) << Err();
    EXPECT_EQ(manager->GetConnectionCount(), 255U);

    // Identifiers run one ahead of the index, so peers[99] is connection 100.
    peers[99]->SendRecord(kSubscribe, Bytes(20, 2));
    ASSERT_TRUE(WaitOnCore(core, [&] { return Messages().size() == 1; }));
    EXPECT_EQ(Messages().front().id, 100);

    // On the core thread the removal is complete when Remove returns, so the list is checked next
    // without waiting. Connection 7 belongs to peers[6], and 7 is then the only free identifier
    // for the next peer.
    core.Invoke([&] { manager->Remove(7); });
    EXPECT_TRUE(peers[6]->SeesEnd());
    EXPECT_EQ(Removed(), std::vector<ConnectionID>{7});
    Peer again;
    EXPECT_EQ(manager->Adopt(again.Release()), std::optional<ConnectionID>(7));
    EXPECT_EQ(manager->GetConnectionCount(), 255U);
}

// Runs through the ways a connection can end and expects the same result from each: one report, no
// table entry, and a connection object that says it is disconnected.
TEST_F(ServiceConnectionManagerTest, ClosedConnectionLeavesTheTableOnce)
{
    PacketHeader header;
    header.packetTypeID = kGraph;
    header.size = 8;
    const auto body = Bytes(8, 3);
    struct Case {
        const char* name;
        std::function<void(Peer&, ConnectionID)> close;
    };
    const Case cases[] = {
        {"peer gone", [](Peer& peer, ConnectionID) { peer.Close(); }},
        {"bad input", [](Peer& peer, ConnectionID) { peer.SendHeader(12345, 8); }},
        {"write refused by the peer",
            [&](Peer& peer, ConnectionID id) {
                ::shutdown(peer.Fd(), SHUT_RD);
                // The peer has shut down its reading side, so the write fails at once and
                // SendBytes reports it by returning false. That failure alone must lead to the
                // removal.
                EXPECT_FALSE(manager->Find(id)->SendBytes(header, body.data(), body.size()));
            }},
        {"removed", [&](Peer&, ConnectionID id) { core.Invoke([&] { manager->Remove(id); }); }},
        {"removed off the core thread", [&](Peer&, ConnectionID id) { manager->Remove(id); }},
        {"all closed", [&](Peer&, ConnectionID) { manager->CloseAll(); }},
    };
    for (const auto& c : cases) {
        ClearRemoved();
        Peer peer;
        const auto id = manager->Adopt(peer.Release());
        ASSERT_TRUE(id) << c.name;
        // Taken before the close, so the object can still be asked for its state after the table
        // has let go of it.
        const auto connection = manager->Find(*id);
        c.close(peer, *id);
        EXPECT_TRUE(WaitRemoved(1)) << c.name;
        EXPECT_EQ(Removed(), std::vector<ConnectionID>{*id}) << c.name;
        EXPECT_EQ(manager->Find(*id), nullptr) << c.name;
        EXPECT_FALSE(connection->IsConnected()) << c.name;
    }
}

// A packet in the envelope as the daemon sends transform data: the update flag first, the edge
// from byte 8, then the record.
std::vector<std::byte> DataPacket(std::uint8_t update, const VXR::GraphSystem::EdgeID& edge, std::uint8_t version)
{
    // The version goes into the fill, so two packets with the same flag and edge still differ and
    // a test can tell which one arrived.
    auto bytes = Bytes(64, version);
    bytes[0] = static_cast<std::byte>(update);
    // Bytes 1 to 7 keep their fill. The edge has to fit into the 56 bytes from offset 8 to the
    // end.
    std::memcpy(bytes.data() + 8, &edge, sizeof(edge));
    return bytes;
}

// The daemon's end of a peer, with a small send buffer: whatever the machine's default, a few
// hundred kilobytes fill it.
int SmallSendBuffer(int fd)
{
    // 64 << 10 is 65536 bytes, far below the 4 MiB graph the tests send, so most of that graph has
    // to wait in the connection's queue.
    const int bytes = 64 << 10;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
    // Handing the descriptor back lets the call sit inside the Adopt call.
    return fd;
}

// The two cases reach the drop by different limits: in the first the graph is queued and the 50 ms
// run out, in the second the minute is never reached because the queue limit refuses the graph.
TEST_F(ServiceConnectionManagerTest, StalledReaderHoldsUpNobodyAndIsDropped)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds timeout;
        std::size_t queueLimit;
        // What SendBytes returns for the large graph: true when it was queued, false when the
        // limit turned it down.
        bool taken;
        const char* line;
    };
    const Case cases[] = {
        {"takes nothing for the time limit", std::chrono::milliseconds(50),
            VXR::Network::StreamConnection::kDefaultSendQueueLimit, true, "Connection write timed out after 50 ms"},
        {"queue beyond its limit", std::chrono::minutes(1), 1U << 20, false,
            "Connection send queue would exceed its limit of 1048576 bytes"},
    };
    for (const auto& c : cases) {
        ClearRemoved();
        Peer stalled;
        Peer healthy;
        const ConnectionID stalledID = *manager->Adopt(SmallSendBuffer(stalled.Release()));
        const ConnectionID healthyID = *manager->Adopt(healthy.Release());
        manager->Find(stalledID)->SetWriteTimeout(c.timeout);
        manager->Find(stalledID)->SetSendQueueLimit(c.queueLimit);

        // Far more than the socket buffers hold, written the way a publisher does: under the shared lock.
        const auto graph = Bytes(4U << 20, 4);
        PacketHeader header;
        header.packetTypeID = kGraph;
        // 4U << 20 is 4194304 bytes, four times the second case's limit of 1 << 20, or 1048576.
        header.size = static_cast<std::uint32_t>(graph.size());
        bool written = false;
        {
            // Sending under the shared lock must neither wait for the reader nor take the
            // connection out of the table, because other users of the table would be held up or
            // this lock would stand in the way.
            const std::shared_lock lock(manager->GetMutex());
            written = manager->GetConnections().at(stalledID)->SendBytes(header, graph.data(), graph.size());
        }
        EXPECT_EQ(written, c.taken) << c.name;

        // The healthy reader is served while the stalled one still waits.
        const auto update = Bytes(100, 5);
        header.size = static_cast<std::uint32_t>(update.size());
        EXPECT_TRUE(manager->Find(healthyID)->SendBytes(header, update.data(), update.size())) << c.name;
        // Asks for exactly the header and the 100 bytes of the update, so the header can be split
        // off and the rest compared.
        const auto received = healthy.Receive(sizeof(header) + update.size());
        PacketHeader got;
        std::memcpy(&got, received.data(), sizeof(got));
        EXPECT_EQ(got.packetTypeID, kGraph) << c.name;
        EXPECT_EQ(got.size, update.size()) << c.name;
        EXPECT_TRUE(std::equal(update.begin(), update.end(), received.begin() + sizeof(header))) << c.name;
        // The other direction has to work too: a request from the healthy peer still reaches the
        // message handler.
        healthy.SendRecord(kSubscribe, Bytes(20, 6));
        EXPECT_TRUE(WaitOnCore(core, [&] { return Messages().size() == 1; })) << c.name;
        EXPECT_EQ(Messages().front().id, healthyID) << c.name;

        EXPECT_TRUE(WaitRemoved(1)) << c.name;
        EXPECT_EQ(Removed(), std::vector<ConnectionID>{stalledID}) << c.name;
        EXPECT_NE(Err().find(c.line), std::string::npos) << c.name << "\n" << Err();
        EXPECT_TRUE(stalled.SeesEnd()) << c.name;
        // The next case again expects exactly one message, so this one's must go.
        ClearMessages();
        manager->Remove(healthyID);
        // Two, because the stalled connection's removal is still in the list.
        EXPECT_TRUE(WaitRemoved(2)) << c.name;
    }
}

// What a reader that is slow to take its bytes gets: every message and every packet whole and in
// order, except transform data that newer data of the same edge superseded while it waited.
TEST_F(ServiceConnectionManagerTest, SlowReaderGetsTheNewestDataOfEachEdgeInOrder)
{
    Peer slow;
    const ConnectionID id = *manager->Adopt(SmallSendBuffer(slow.Release()));
    const auto connection = manager->Find(id);
    // The type given to the transform data here. kData + 1 serves as a second type that carries
    // the same edge.
    const std::uint64_t kData = 0x1234;
    using VXR::GraphSystem::EdgeID;
    using VXR::GraphSystem::NodeID;
    // e2 is e1 reversed. They share both nodes but count as different edges, so data of one must
    // not replace data of the other.
    const EdgeID e1(NodeID(VXR::Space(VXR::EnumSpace::SENSOR, 0)), NodeID(VXR::Space(VXR::EnumSpace::YUV, 0)));
    const EdgeID e2(NodeID(VXR::Space(VXR::EnumSpace::YUV, 0)), NodeID(VXR::Space(VXR::EnumSpace::SENSOR, 0)));
    struct Sent {
        std::uint64_t type;
        std::vector<std::byte> body;
    };
    // The graph fills the socket; what follows waits in the queue.
    const std::vector<Sent> sent = {
        {kGraph, Bytes(4U << 20, 1)},
        {kData, DataPacket(1, e1, 1)},
        {kData, DataPacket(0, e1, 2)},
        {kData, DataPacket(1, e1, 3)},
        {kData, DataPacket(1, e2, 4)},
        {kGraph, Bytes(10, 5)},
        {kData, DataPacket(1, e2, 6)},
        {kData + 1, DataPacket(1, e1, 7)},
        {kData, DataPacket(1, e2, 8)},
    };
    // Nothing is read until the loop is done, so the later packets meet in the queue. SendBytes
    // returns true for a packet that is superseded afterwards, too.
    for (const auto& packet : sent) {
        PacketHeader header;
        header.packetTypeID = packet.type;
        header.size = static_cast<std::uint32_t>(packet.body.size());
        EXPECT_TRUE(connection->SendBytes(header, packet.body.data(), packet.body.size()));
    }
    // Update 1 of edge 1 and updates 4 and 6 of edge 2 were superseded; the current data sent to
    // one connection (update flag 0) and another type's packet of the same edge were not. Newer
    // data takes the queued data's place, but never overtakes a message or the current data of
    // its edge.
    for (const std::size_t expected : {0, 2, 3, 5, 8, 7}) {
        // By index in sent: 3 makes 1 obsolete but stays behind 2, the current data of its edge. 6
        // makes 4 obsolete but stays behind message 5. 8 then takes the place of 6, which puts it
        // ahead of 7.
        const auto head = slow.Receive(sizeof(PacketHeader));
        PacketHeader got;
        std::memcpy(&got, head.data(), sizeof(got));
        ASSERT_EQ(got.packetTypeID, sent[expected].type) << "packet " << expected;
        ASSERT_EQ(slow.Receive(got.size), sent[expected].body) << "packet " << expected;
    }
    // The count has to return to zero, so the bytes of superseded packets must have been taken off
    // it as well.
    EXPECT_TRUE(WaitOnCore(core, [&] { return connection->GetQueuedBytes() == 0; }));
    EXPECT_TRUE(connection->IsConnected());
}

// Code that walks the table under the shared lock may find a connection broken. The connection is
// marked at once, but its entry has to stay until the lock is released.
TEST_F(ServiceConnectionManagerTest, InterruptedUnderTheSharedLockIsRemovedLater)
{
    struct Case {
        const char* name;
        bool onCore;
    };
    for (const auto& c : {Case{"core thread", true}, Case{"other thread", false}}) {
        ClearRemoved();
        Peer peer;
        const ConnectionID id = *manager->Adopt(peer.Release());
        // Both flags start with the value the test doesn't expect, so the checks fail if the
        // interruption never runs.
        bool listed = false;
        bool connected = true;
        const auto interrupt = [&] {
            const std::shared_lock lock(manager->GetMutex());
            auto& connection = *manager->GetConnections().at(id);
            // Removing the entry inside this call would change the table under its reader, or wait
            // for a lock this same thread holds.
            connection.ConnectionInterruptedInternal();
            connected = connection.IsConnected();
            listed = manager->GetConnections().contains(id);
        };
        if (c.onCore) {
            // Being on the core thread is no reason to remove the connection directly, since the
            // shared lock is held there as well.
            core.Invoke(interrupt);
        } else {
            interrupt();
        }
        EXPECT_FALSE(connected) << c.name;
        EXPECT_TRUE(listed) << c.name;
        EXPECT_TRUE(WaitRemoved(1)) << c.name;
        EXPECT_EQ(Removed(), std::vector<ConnectionID>{id}) << c.name;
        EXPECT_TRUE(peer.SeesEnd()) << c.name;
    }
}

// Destroys the manager while reads, a closed peer and a new client are waiting for the core
// thread, then lets that work run.
TEST_F(ServiceConnectionManagerTest, DestroyedManagerIsNeverReached)
{
    const TempDir dir;
    const std::string path = dir.File("daemon.sock");
    manager->Listen(path);
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 4; ++i) {
        manager->Adopt(peers.emplace_back(std::make_unique<Peer>())->Release());
    }
    // Everything below becomes a completion queued behind the blocked core thread.
    std::promise<void> blocked;
    std::promise<void> release;
    boost::asio::post(core.Core().GetExecutor(), [&] {
        blocked.set_value();
        release.get_future().wait();
    });
    // Once this returns, the core thread is inside the posted function, so nothing that follows
    // can be handled before release is set.
    blocked.get_future().wait();
    // The peers differ in what they leave pending: a whole message, a header whose 20 bytes of
    // body never come, a closed socket, and for peers[3] nothing at all.
    peers[0]->SendRecord(kSubscribe, Bytes(20, 7));
    peers[1]->SendHeader(kSubscribe, 20);
    peers[2]->Close();
    const Peer client(ConnectTo(path));
    manager.reset();
    release.set_value();
    // Runs the completions held back until now. It also keeps the promises alive long enough, as
    // the posted function refers to them.
    core.Drain();

    // Neither handler may be called after the destruction, not even to report the connections that
    // it closed.
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(Removed().empty());
    EXPECT_FALSE(std::filesystem::exists(path));
    // peers[2] is left out because it closed its own end.
    for (const int i : {0, 1, 3}) {
        EXPECT_TRUE(peers[i]->SeesEnd()) << i;
    }
    EXPECT_TRUE(client.SeesEnd());
}

} // namespace

namespace {

// A removal is meant for a connection, not for its number, which may have been given out again by
// the time the removal runs.
TEST_F(ServiceConnectionManagerTest, RemovalAskedOffTheCoreThreadSparesANewConnectionWithTheSameID)
{
    Peer first;
    Peer second;
    const ConnectionID id = *manager->Adopt(first.Release());
    // The core thread waits, so the asked-for removal runs after the identifier has gone to someone else.
    std::promise<void> go;
    std::optional<ConnectionID> reused;
    boost::asio::post(core.Core().GetExecutor(), [&, ready = go.get_future().share()] {
        ready.wait();
        manager->Remove(id);
        reused = manager->Adopt(second.Release());
    });
    // Off the core thread this leaves the removal to the core thread, which is still waiting. Once
    // go is set, that thread removes the first connection, adopts the second under the same
    // identifier, and only then reaches this request.
    manager->Remove(id);
    go.set_value();
    core.Drain();
    ASSERT_EQ(reused, std::optional<ConnectionID>(id));
    // A removal that looked only at the identifier would have taken out the second connection
    // here.
    EXPECT_NE(manager->Find(id), nullptr) << "the new connection stays";
    EXPECT_EQ(manager->GetConnectionCount(), 1U);
}

} // namespace
