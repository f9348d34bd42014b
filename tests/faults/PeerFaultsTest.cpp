// Faults of the daemon's peers while it serves: the device's D-Bus services, the dewarping
// service's stream, and clients that stop reading, send garbage or go mid-subscription. The daemon
// host runs the five generic backends on the simulated device; a real client host holds the data
// of its edges throughout and must neither lose its service nor see its records change.
#include "Service/ProviderFixture.hpp"

#include "support/Arrivals.hpp"
#include "support/BackendOwner.hpp"
#include "support/ClientRecord.hpp"
#include "support/DeviceServices.hpp"
#include "support/RawPeer.hpp"
#include "support/RotationCamera.hpp"

#include "Common/Event/DataRegistered.hpp"
#include "Common/EventSystem/EventManagerTemplates.hpp"
#include "Common/Packet/TransformData.hpp"
#include "Common/TransformTypeMatrix.hpp"
#include "Common/TransformTypeTable.hpp"
#include "LibraryBase/TransformSystem/TransformTypeHandler.hpp"

#include "Service/Plugin/Plugin.hpp"

#include "SimDriver/CameraDriver.hpp"
#include "SimDriver/ControlClient.hpp"
#include "SimDriver/DataCacheDriver.hpp"
#include "SimDriver/TransformData.hpp"
#include "SimDriver/VideoChannels.hpp"

#include "VXR/Coordinate/Cartesian2D.hpp"
#include "VXR/Core/CoordinateHelper.hpp"
#include "VXR/Network/Protocol.hpp"
#include "VXR/PluginSystem/Library/ClientHost.hpp"
#include "VXR/PluginSystem/Service/PluginBase.hpp"

#include <datacache_api.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using SimDriver::CameraDriver;
using SimDriver::DataCacheDriver;
using VXR::Event::Transform::DataRegistered;
using VXR::GraphSystem::EdgeID;
using VXR::GraphSystem::NodeID;
using VXR::ImagePipeline::TransformTypeMatrix;
using VXR::Network::Protocol::MessageType;
using VXR::PluginSystem::Library::ClientHost;
using VXR::Testing::BackendOwner;
using VXR::Testing::RawPeer;
using Table = BackendOwner::Table;
using Bytes = std::vector<std::byte>;

const NodeID kMiddle = NodeID::Anonymous(
    0, static_cast<std::uint8_t>(VXR::Core::CoordinateHelper::GetCoordinateTypeID(VXR::Coordinate::Cartesian2D{})));
// Fed by the data caches.
const EdgeID kRoll(BackendOwner::kYuv, BackendOwner::kEncoded);
// The dewarp channel's two paths: back from yuv through the received table, forward from vca
// through the roll matrix; each path has a second edge.
const EdgeID kBackwardTable(BackendOwner::kYuv, kMiddle);
const EdgeID kBackwardMatrix(kMiddle, BackendOwner::kVca);
const EdgeID kForwardMatrix(BackendOwner::kVca, kMiddle);
// What the client holds: the roll and one edge of each dewarp path.
const std::vector<EdgeID> kWatched{kRoll, kBackwardTable, kForwardMatrix};

std::uint64_t Type(MessageType type)
{
    return static_cast<std::uint64_t>(type);
}

// The dewarp service with one channel of three transforms; the rolls' squares, which the forward
// path carries, differ too.
std::string Dewarp(unsigned refusals = 0)
{
    return R"("dewarp": {"refuse_create_socket": )" + std::to_string(refusals) + R"(, "channels": [
      {"channel": 1, "block_width": 16, "width": 9, "height": 6,
       "transforms": [{"roll": [1, 0, 0, 1, 0, 0], "affine": [1, 0, 0, 1, 0, 0]},
                      {"roll": [0, -1, 1, 0, 0, 0], "affine": [1, 0, 0, 1, 2, 1]},
                      {"roll": [2, 0, 0, 2, 0, 0], "affine": [1, 0, 0, 1, -3, 2]}]}]})";
}

datacache_api_affine_transform_type Roll(float scale)
{
    return datacache_api_affine_transform_type{scale, 0, 0, scale, 0, 0, 1};
}

std::string TestName(std::string name)
{
    for (char& c : name) {
        c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    }
    return name;
}

// Subscribes a raw client and waits for the answer; false when it is not an accepted one.
bool SubscribeRaw(RawPeer& peer, const EdgeID& edge)
{
    VXR::Network::Protocol::SubscribeRecord request;
    request.requestID = 7;
    request.edge = edge;
    peer.Write(Type(MessageType::Subscribe), request);
    const auto answer = peer.Read();
    VXR::Network::Protocol::SubscribedRecord subscribed;
    if (!answer || answer->header.packetTypeID != Type(MessageType::Subscribed) ||
        answer->body.size() != sizeof subscribed) {
        return false;
    }
    std::memcpy(&subscribed, answer->body.data(), sizeof subscribed);
    return subscribed.status == VXR::Network::Protocol::SubscriptionStatus::Ok;
}

// The record a data packet carries, after its own header.
template <typename T>
Bytes RecordOf(const RawPeer::Envelope& packet)
{
    constexpr std::size_t head = sizeof(VXR::Packet::Transform::Data<T>) - sizeof(T);
    if (packet.body.size() != sizeof(VXR::Packet::Transform::Data<T>)) {
        return {};
    }
    return Bytes(packet.body.begin() + head, packet.body.end());
}

class PeerFaultsTest : public VXR::Testing::ProviderFixture {
protected:
    PeerFaultsTest()
    {
        m_Client.GetCore().Invoke([this] {
            auto& types = m_Client.GetTransformTypeManager();
            types.RegisterTransformTypeBase<VXR::TransformSystem::TransformTypeHandler<TransformTypeMatrix>>(
                m_Client.GetConnectionManager());
            types.RegisterTransformTypeBase<VXR::TransformSystem::TransformTypeHandler<Table>>(
                m_Client.GetConnectionManager());
            m_Client.GetEventManager().AddEventListener<DataRegistered>(&m_Arrivals);
        });
    }

    ~PeerFaultsTest() override
    {
        m_Client.GetCore().Invoke(
            [this] { m_Client.GetEventManager().RemoveEventListener<DataRegistered>(&m_Arrivals); });
        if (m_SetUp) {
            m_Host.TearDownPlugin();
        }
        ::unsetenv("SYSTEMD_BUS_TIMEOUT");
    }

    // The device's services from the "dbus" part of a scenario, with the services program's
    // arguments, and the plugin on them, listening.
    void Serve(const std::string& services, std::unique_ptr<VXR::PluginSystem::Service::PluginBase> plugin,
        const std::vector<std::string>& arguments = {})
    {
        m_Services = std::make_unique<VXR::Testing::ServicesRun>(R"({"dbus": )" + services + "}", arguments);
        ASSERT_TRUE(m_Services->Ready()) << m_Services->Errors();
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_Services->Address().c_str(), 1);
        m_Host.SetPlugin(std::move(plugin));
        m_Host.SetUpPlugin();
        m_SetUp = true;
        m_Socket = (m_Services->Dir() / "daemon.sock").string();
        m_Host.Listen(m_Socket);
    }

    // The generic backends served, with the roll's caches and a control socket for the
    // services, and the client connected.
    void Start(const std::string& services)
    {
        DataCacheDriver::AddStandardCaches(0);
        DataCacheDriver::PushRecord(0, "affine_transform", Roll(m_RollScale));
        ASSERT_NO_FATAL_FAILURE(Serve(services, std::make_unique<BackendOwner>(), {"--control", "{dir}/control.sock"}));
        ASSERT_TRUE(m_Client.ConnectToDaemon(m_Socket));
    }

    // The client subscribes to what it watches and waits for the data, of the dewarp edges too
    // when the service gives some.
    void Watch(bool dewarpData = true)
    {
        for (const auto& edge : kWatched) {
            ASSERT_TRUE(m_Client.Subscribe(edge).has_value()) << edge.ToString();
        }
        for (const auto& edge : kWatched) {
            if (edge == kRoll || dewarpData) {
                ASSERT_TRUE(m_Arrivals.WaitBeyond(edge, 0)) << edge.ToString() << "\n" << Log();
            }
        }
    }

    // The client's records of the watched edges, byte for byte; empty for one it has none of.
    std::vector<Bytes> Holdings()
    {
        return m_Client.GetCore().Invoke([this] {
            std::vector<Bytes> held;
            for (const auto& edge : kWatched) {
                held.push_back(edge == kBackwardTable ? Held<Table>(edge) : Held<TransformTypeMatrix>(edge));
            }
            return held;
        });
    }

    Bytes HeldMatrix(const EdgeID& edge)
    {
        return m_Client.GetCore().Invoke([&] { return Held<TransformTypeMatrix>(edge); });
    }

    // A new roll record on the device; true once the client holds it. By content: a record of the
    // same value may still be on its way.
    bool RollUpdateArrives()
    {
        const auto before = Holdings()[0];
        m_RollScale += 0.25F;
        DataCacheDriver::PushRecord(0, "affine_transform", Roll(m_RollScale));
        return WaitFor([&] { return Holdings()[0] != before; });
    }

    // The dewarp channel's next transform; true once the client holds both of its paths' new records.
    bool DewarpUpdateArrives()
    {
        const auto before = Holdings();
        EXPECT_EQ(Control("dewarp-next 1"), "ok");
        return WaitFor([&] {
            const auto now = Holdings();
            return now[1] != before[1] && now[2] != before[2];
        });
    }

    std::string Control(const std::string& command)
    {
        return SimDriver::ControlClient::Send((m_Services->Dir() / "control.sock").string(), command)
            .value_or("no answer");
    }

    std::string Log() const { return m_Capture.Out() + m_Capture.Err(); }

    // Until every line has been logged at least once.
    void ExpectLogged(const std::vector<std::string>& lines)
    {
        for (const auto& line : lines) {
            EXPECT_TRUE(WaitFor([&] { return Lines(line) > 0; })) << "no line '" << line << "' in:\n" << Log();
        }
    }

    std::size_t Connections()
    {
        return OnCore([this] { return m_Host.GetConnectionManager().GetConnectionCount(); });
    }

    std::unique_ptr<VXR::Testing::ServicesRun> m_Services;
    std::string m_Socket;
    float m_RollScale = 0.5F;
    bool m_SetUp = false;
    VXR::Testing::Arrivals m_Arrivals;
    ClientHost m_Client;

private:
    // Client core thread.
    template <typename T>
    Bytes Held(const EdgeID& edge)
    {
        const auto record = VXR::Testing::ClientRecord<T>(m_Client, edge);
        if (!record) {
            return {};
        }
        const auto* bytes = reinterpret_cast<const std::byte*>(record.get());
        return Bytes(bytes, bytes + sizeof(T));
    }
};

// The dewarp service's stream goes wrong in the middle of serving.
struct StreamFault {
    const char* name;
    const char* mode;
    std::vector<std::string> lines;
    // The stream reads on after the frame: only that transform is lost.
    bool readsOn;
};

void PrintTo(const StreamFault& fault, std::ostream* os)
{
    *os << fault.name;
}

class DewarpStreamFaultTest : public PeerFaultsTest, public ::testing::WithParamInterface<StreamFault> {};

TEST_P(DewarpStreamFaultTest, ClientKeepsItsRecordsAndTheOtherEdgesAreServed)
{
    const StreamFault& fault = GetParam();
    Start("{" + Dewarp() + "}");
    Watch();
    const auto before = Holdings();

    ASSERT_EQ(Control("dewarp-misbehave 1 " + std::string(fault.mode)), "ok");
    ASSERT_EQ(Control("dewarp-next 1"), "ok");
    ExpectLogged(fault.lines);

    EXPECT_TRUE(RollUpdateArrives()) << "the data caches' edge is served on";
    const auto after = Holdings();
    EXPECT_EQ(after[1], before[1]) << "the dewarp table the client had";
    EXPECT_EQ(after[2], before[2]) << "the roll matrix the client had";
    if (fault.readsOn) {
        EXPECT_TRUE(DewarpUpdateArrives()) << Log();
        EXPECT_NE(Holdings()[1], before[1]);
        return;
    }
    EXPECT_EQ(Control("connections"), "ok 0") << "no stream is left";
    // A later client still gets the last good table; asking the service again finds no stream.
    RawPeer late(m_Socket);
    ASSERT_TRUE(SubscribeRaw(late, kBackwardTable));
    const auto current = late.Read();
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(RecordOf<Table>(*current), before[1]);
    ExpectLogged({"DewarpDataStream SendPacket: socket is not connected"});
    EXPECT_TRUE(RollUpdateArrives());
}

INSTANTIATE_TEST_SUITE_P(Modes, DewarpStreamFaultTest,
    ::testing::Values(
        StreamFault{"singular roll", "singular-roll",
            {"BackendDewarp: Dropped the transform for channel 1: ASSERT: Transformation matrix is not invertible!"},
            true},
        StreamFault{"closed mid-frame", "short-frame", {"DewarpDataStream packet payload read failed: End of file"},
            false},
        StreamFault{"closed abruptly", "close", {"DewarpDataStream packet header read failed: End of file"}, false},
        StreamFault{"bad header", "bad-header",
            {"DewarpDataStream packet header has non-zero reserved bytes",
                "DewarpDataStream packet header validation failed"},
            false},
        StreamFault{"oversized frame", "oversized",
            {"DewarpDataStream DEWARP_TRANSFORM entry count 33282 exceeds supported maximum 33024",
                "DewarpDataStream DEWARP_TRANSFORM is too large"},
            false}),
    [](const ::testing::TestParamInfo<StreamFault>& param) { return TestName(param.param.name); });

// The transform a new subscriber asks for comes with a roll that has no inverse: the path it asked
// for gets nothing rather than a matrix that collapses every point.
TEST_F(PeerFaultsTest, SingularRollOfARequestedTransformIsNotServed)
{
    Start("{" + Dewarp() + "}");
    ASSERT_TRUE(m_Client.Subscribe(kRoll).has_value());
    ASSERT_TRUE(m_Client.Subscribe(kBackwardTable).has_value());
    ASSERT_TRUE(m_Arrivals.WaitBeyond(kBackwardTable, 0));
    const auto table = Holdings()[1];

    ASSERT_EQ(Control("dewarp-misbehave 1 singular-roll"), "ok");
    ASSERT_TRUE(m_Client.Subscribe(kForwardMatrix).has_value());
    ExpectLogged(
        {"BackendDewarp: Dropped the transform for channel 1: ASSERT: Transformation matrix is not invertible!"});
    EXPECT_TRUE(RollUpdateArrives());
    const auto held = Holdings();
    EXPECT_TRUE(held[2].empty()) << "a singular roll matrix reached the client";
    EXPECT_EQ(held[1], table);

    EXPECT_TRUE(DewarpUpdateArrives()) << Log();
}

// The D-Bus side of the dewarp service fails while the daemon sets up: no stream, the rest served.
struct SetUpFault {
    const char* name;
    // The "dbus" part of the scenario.
    std::string services;
    // The bus's time limit for the plugin's calls, when not its default.
    const char* busTimeout;
    std::string line;
    // The control socket's answer to "connections".
    std::string streams;
};

void PrintTo(const SetUpFault& fault, std::ostream* os)
{
    *os << fault.name;
}

class DewarpSetUpFaultTest : public PeerFaultsTest, public ::testing::WithParamInterface<SetUpFault> {};

TEST_P(DewarpSetUpFaultTest, OtherEdgesAreServedAndTheDewarpEdgesStayEmpty)
{
    const SetUpFault& fault = GetParam();
    if (fault.busTimeout != nullptr) {
        ::setenv("SYSTEMD_BUS_TIMEOUT", fault.busTimeout, 1);
    }
    Start(fault.services);
    Watch(false);
    ExpectLogged({fault.line, "BackendDewarp: Failed to set up dewarp data stream",
        "DewarpDataStream SendPacket: socket is not connected"});
    EXPECT_EQ(Lines("DewarpDataStream CreateSocket failed: "), 1U) << "one call, not retried";
    EXPECT_TRUE(RollUpdateArrives());
    EXPECT_TRUE(RollUpdateArrives());
    const auto held = Holdings();
    EXPECT_TRUE(held[1].empty());
    EXPECT_TRUE(held[2].empty());
    EXPECT_EQ(Control("connections"), fault.streams);
}

INSTANTIATE_TEST_SUITE_P(Services, DewarpSetUpFaultTest,
    ::testing::Values(
        SetUpFault{"CreateSocket refused", "{" + Dewarp(1) + "}", nullptr,
            "DewarpDataStream CreateSocket failed: org.freedesktop.DBus.Error.Failed: refused by the scenario",
            "ok 0"},
        SetUpFault{"no dewarp service", "{}", nullptr,
            "DewarpDataStream CreateSocket failed: org.freedesktop.DBus.Error.ServiceUnknown: ",
            R"(error the scenario has no "dewarp" service: 'connections')"},
        // The plugin's calls wait as long as the bus lets them (25 s unless SYSTEMD_BUS_TIMEOUT
        // says otherwise); the services answer far later than that.
        SetUpFault{"services slower than the bus time limit", R"({"reply_delay_ms": 600000, )" + Dewarp() + "}",
            "200ms", "DewarpDataStream CreateSocket failed: org.freedesktop.DBus.Error.Timeout: ", "ok 0"}),
    [](const ::testing::TestParamInfo<SetUpFault>& param) { return TestName(param.param.name); });

// The device's services fail while the plugin tells what device it runs on: it falls back to a
// single-optic camera, says why, and serves the camera's edges.
struct IdentifyFault {
    const char* name;
    std::string services;
    const char* busTimeout;
    std::vector<std::string> lines;
};

void PrintTo(const IdentifyFault& fault, std::ostream* os)
{
    *os << fault.name;
}

class DeviceIdentifyFaultTest : public PeerFaultsTest, public ::testing::WithParamInterface<IdentifyFault> {
protected:
    DeviceIdentifyFaultTest()
    {
        VXR::Testing::SimulateRotationCamera();
        SimDriver::VideoChannel channel;
        channel.id = 1;
        channel.typeId = 0;
        channel.type = "input";
        channel.enabled = true;
        SimDriver::VideoChannels::SetChannels({channel});
    }
    ~DeviceIdentifyFaultTest() override
    {
        if (m_SetUp) {
            m_Host.TearDownPlugin();
            m_SetUp = false;
        }
        EXPECT_TRUE(CameraDriver::Faults().empty());
        CameraDriver::Reset();
        SimDriver::VideoChannels::Reset();
    }
};

TEST_P(DeviceIdentifyFaultTest, CameraIsServedAfterTheFailedCalls)
{
    const IdentifyFault& fault = GetParam();
    if (fault.busTimeout != nullptr) {
        ::setenv("SYSTEMD_BUS_TIMEOUT", fault.busTimeout, 1);
    }
    ASSERT_NO_FATAL_FAILURE(Serve(fault.services, std::make_unique<VXR::ImagePipeline::Service::Plugin>()));
    ExpectLogged(fault.lines);
    ExpectLogged({"Device type 'CAMERA_SINGLE_OPTIC' detected"});

    ASSERT_TRUE(m_Client.ConnectToDaemon(m_Socket));
    const EdgeID rotate(VXR::Testing::NodeOf(VXR::EnumSpace::SENSOR), VXR::Testing::NodeOf(VXR::EnumSpace::YUV));
    ASSERT_TRUE(m_Client.Subscribe(rotate).has_value());
    ASSERT_TRUE(m_Arrivals.WaitBeyond(rotate, 0));
    const auto before = HeldMatrix(rotate);
    CameraDriver::SetTransformBytes(
        VXR::Testing::kRotationStep, SimDriver::TransformData::MatrixCollection({{0, -1, 1, 0, 0, 0}}));
    CameraDriver::Notify({{0, 0, "trfm_rotate"}});
    EXPECT_TRUE(WaitFor([&] { return HeldMatrix(rotate) != before; })) << "the driver's update";
}

INSTANTIATE_TEST_SUITE_P(Services, DeviceIdentifyFaultTest,
    ::testing::Values(
        IdentifyFault{"no optics or video service", "{}", nullptr,
            {"Failed to call GetManagedObjects: org.freedesktop.DBus.Error.ServiceUnknown: ",
                "Failed to get 'Type' property for path '/com/ovrin/Video1/Channel/1': "
                "org.freedesktop.DBus.Error.ServiceUnknown: "}},
        IdentifyFault{"services slower than the bus time limit",
            R"({"reply_delay_ms": 600000, "optics": [{"path": "/com/ovrin/Optics0"}],
                "channels": [{"number": 1, "type": "Source"}]})",
            "200ms",
            {"Failed to call GetManagedObjects: org.freedesktop.DBus.Error.Timeout: ",
                "Failed to get 'Type' property for path '/com/ovrin/Video1/Channel/1': "
                "org.freedesktop.DBus.Error.Timeout: "}}),
    [](const ::testing::TestParamInfo<IdentifyFault>& param) { return TestName(param.param.name); });

// A client misbehaves beside the watching one.
struct ClientFault {
    const char* name;
    std::function<void(RawPeer&)> act;
    // What the daemon logs; the text may name the connection.
    std::string line;
};

void PrintTo(const ClientFault& fault, std::ostream* os)
{
    *os << fault.name;
}

class ClientFaultTest : public PeerFaultsTest, public ::testing::WithParamInterface<ClientFault> {};

TEST_P(ClientFaultTest, OnlyThatClientIsDroppedAndTheOtherKeepsItsService)
{
    const ClientFault& fault = GetParam();
    Start("{" + Dewarp() + "}");
    Watch();
    const auto before = Holdings();
    {
        RawPeer peer(m_Socket);
        fault.act(peer);
        ExpectLogged({fault.line});
        ASSERT_TRUE(WaitFor([&] { return Connections() == 1; })) << "only the watching client is left";
    }
    EXPECT_EQ(Holdings(), before);
    EXPECT_TRUE(RollUpdateArrives());
    EXPECT_TRUE(DewarpUpdateArrives()) << "both dewarp paths are still served\n" << Log();
    EXPECT_TRUE(RollUpdateArrives());
}

const std::string kHttp = "GET / HTTP/1.1\r\nHost: camera\r\n\r\n";

std::uint64_t HttpTypeField()
{
    std::uint64_t type = 0;
    std::memcpy(&type, kHttp.data() + 8, sizeof type);
    return type;
}

INSTANTIATE_TEST_SUITE_P(Clients, ClientFaultTest,
    ::testing::Values(
        ClientFault{"speaks another protocol", [](RawPeer& peer) { peer.WriteBytes(kHttp.data(), kHttp.size()); },
            "Refused packet of type: '" + std::to_string(HttpTypeField()) +
                "', this connection takes requests only, closing the connection"},
        ClientFault{"announces a huge request",
            [](RawPeer& peer) {
                VXR::Network::PacketHeader header;
                header.size = 100000;
                header.packetTypeID = Type(MessageType::Subscribe);
                peer.WriteBytes(&header, sizeof header);
            },
            "Refused message of type: '" + std::to_string(Type(MessageType::Subscribe)) +
                "' whose size 100000 is more than 4096, closing the connection"},
        ClientFault{"subscribes to an edge its graph lacks",
            [](RawPeer& peer) {
                peer.Write(Type(MessageType::GraphRequest), nullptr, 0);
                ASSERT_TRUE(peer.Read().has_value());
                VXR::Network::Protocol::SubscribeRecord request;
                request.edge = EdgeID(BackendOwner::kOverlay, BackendOwner::kSensor);
                peer.Write(Type(MessageType::Subscribe), request);
            },
            "': subscription to unknown edge '" + EdgeID(BackendOwner::kOverlay, BackendOwner::kSensor).ToString() +
                "'"},
        ClientFault{"goes inside its request",
            [](RawPeer& peer) {
                VXR::Network::PacketHeader header;
                header.size = sizeof(VXR::Network::Protocol::SubscribeRecord);
                header.packetTypeID = Type(MessageType::Subscribe);
                peer.WriteBytes(&header, sizeof header);
                peer.WriteBytes("abc", 3);
                peer.Close();
            },
            "Connection closed inside a message: End of file"},
        // The other edge of the watched backward path: the daemon must not take its end for the path's.
        ClientFault{"goes before the answer to its subscription",
            [](RawPeer& peer) {
                VXR::Network::Protocol::SubscribeRecord request;
                request.edge = kBackwardMatrix;
                peer.Write(Type(MessageType::Subscribe), request);
                peer.Close();
            },
            // The answer's write may fail or the end of the stream come first: the subscription goes either way.
            "' closed; subscriptions dropped: 1"},
        ClientFault{"goes while subscribed",
            [](RawPeer& peer) {
                ASSERT_TRUE(SubscribeRaw(peer, kBackwardMatrix));
                ASSERT_TRUE(peer.Read().has_value()) << "the path's matrix";
                peer.Close();
            },
            "' closed; subscriptions dropped: 1"}),
    [](const ::testing::TestParamInfo<ClientFault>& param) { return TestName(param.param.name); });

// A client that stops reading while table updates keep coming: its socket fills, it takes nothing
// for the write time limit, and the daemon drops the client rather than keep anything for it.
TEST_F(PeerFaultsTest, StalledClientIsDroppedAndTheOtherKeepsGettingUpdates)
{
    Start("{" + Dewarp() + "}");
    Watch();
    RawPeer stalled(m_Socket);
    ASSERT_TRUE(SubscribeRaw(stalled, kBackwardTable));
    // While it still reads: the daemon's current table, then the one its subscription asked for.
    ASSERT_TRUE(stalled.Read().has_value());
    ASSERT_TRUE(stalled.Read().has_value());
    ASSERT_EQ(Connections(), 2U);

    // Each table is more than the socket buffer takes; a few in case a machine's buffers are large.
    int updates = 0;
    for (; updates < 20 && Connections() == 2; ++updates) {
        ASSERT_TRUE(DewarpUpdateArrives()) << "update " << updates << "\n" << Log();
    }
    ASSERT_TRUE(WaitFor([&] { return Connections() == 1; })) << "after " << updates << " updates";
    ExpectLogged({"Connection write timed out after 1000 ms", "' closed; subscriptions dropped: 1"});

    // Nothing waits in the daemon for it: what it is sent ends in the socket, then the stream ends.
    std::size_t whole = 0;
    while (stalled.Read().has_value()) {
        ++whole;
    }
    EXPECT_TRUE(stalled.ClosedByHost());
    EXPECT_LT(whole, static_cast<std::size_t>(updates)) << "the last update did not reach it whole";
    EXPECT_EQ(VXR::Network::StreamConnection::GetBytesReceiving(), 0U);

    EXPECT_TRUE(DewarpUpdateArrives());
    EXPECT_TRUE(RollUpdateArrives());
}

// A client that stops reading for longer than the updates take holds up nobody: the other client
// gets every update while it is still connected. When it reads again, it gets whole packets and
// ends with the newest table, not with every table it missed.
TEST_F(PeerFaultsTest, SlowClientHoldsUpNobodyAndCatchesUpWithTheNewestTable)
{
    Start("{" + Dewarp() + "}");
    Watch();
    RawPeer slow(m_Socket);
    ASSERT_TRUE(SubscribeRaw(slow, kBackwardTable));
    ASSERT_TRUE(slow.Read().has_value());
    ASSERT_TRUE(slow.Read().has_value());
    OnCore([&] {
        for (const auto& [id, connection] : m_Host.GetConnectionManager().GetConnections()) {
            connection->SetWriteTimeout(std::chrono::minutes(1));
        }
    });

    // Each table is more than the socket buffer takes.
    constexpr int kUpdates = 20;
    for (int update = 0; update < kUpdates; ++update) {
        ASSERT_TRUE(DewarpUpdateArrives()) << "update " << update << "\n" << Log();
        ASSERT_EQ(Connections(), 2U);
    }

    const auto newest = Holdings()[1];
    std::size_t packets = 0;
    bool current = false;
    while (!current) {
        const auto packet = slow.Read();
        ASSERT_TRUE(packet.has_value()) << "the newest table did not come, after " << packets << " packets";
        ++packets;
        current = RecordOf<Table>(*packet) == newest;
    }
    EXPECT_LT(packets, static_cast<std::size_t>(kUpdates)) << "superseded tables were not sent";
    EXPECT_EQ(Connections(), 2U);
    EXPECT_TRUE(DewarpUpdateArrives());
    const auto next = slow.Read();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(RecordOf<Table>(*next), Holdings()[1]) << "served on as any client";
}

} // namespace
