// The daemon as its own process on the simulated single-optic camera, and a client in this one.
#include "support/Arrivals.hpp"
#include "support/DaemonRun.hpp"
#include "support/DeviceServices.hpp"
#include "support/RawPeer.hpp"

#include "Common/EventSystem/EventManagerTemplates.hpp"
#include "Common/Packet/TransformData.hpp"
#include "Common/TransformSystem/TransformTypePassThrough.hpp"
#include "Common/TransformTypeMatrix.hpp"

#include "SimDriver/ControlClient.hpp"

#include "VXR/Core/TypeIdentity.hpp"
#include "VXR/Network/Protocol.hpp"
#include "VXR/PluginSystem/Library/ClientHost.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using VXR::Event::Transform::DataRegistered;
using VXR::GraphSystem::EdgeID;
using VXR::GraphSystem::NodeID;
using VXR::PluginSystem::Library::ClientHost;
using Points = ClientHost::Points;

// The tests address the two ends of the pipeline and the YUV picture between them. The
// straightening table lies before YUV and the rotation after it, so a mapping up to kYuv shows the
// points without the rotation.
const NodeID kSensor(VXR::Space(VXR::EnumSpace::SENSOR, 0));
const NodeID kYuv(VXR::Space(VXR::EnumSpace::YUV, 0));
const NodeID kEncoded(VXR::Space(VXR::EnumSpace::ENCODED, 0));
// Each direction of the rotation is an edge of its own with its own records, so data arriving on
// one says nothing about the other.
const EdgeID kRotate(kYuv, kEncoded);
const EdgeID kRotateBack(kEncoded, kYuv);

const std::string kScenario = std::string(VXR_SCENARIO_DIR) + "/single-optic.json";

std::string ReadFile(const std::string& path)
{
    std::ifstream stream(path);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The device services, the daemon with its control socket, and a client subscribed to every edge.
class DaemonProcessTest : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration, so m_Dir has to stay declared
    // ahead of the two socket paths built from it.
    DaemonProcessTest()
        : m_Services(ReadFile(kScenario)),
          m_Dir(MakeDirectory()),
          m_Socket((m_Dir / "vxr.sock").string()),
          m_Control((m_Dir / "device.sock").string())
    {}

    // The order matters: the daemon is started with the address of the device services, and the
    // client can only connect once the daemon is serving.
    void SetUp() override
    {
        ASSERT_TRUE(m_Services.Ready()) << m_Services.Errors();
        m_Daemon = std::make_unique<VXR::Testing::DaemonRun>(
            m_Services.Address(), kScenario, m_Socket, VXR::Testing::DaemonRun::Environment{{"VXR_SIM_CONTROL", m_Control}});
        ASSERT_TRUE(m_Daemon->Serving()) << m_Daemon->StartOutput();
        m_Client.LoadPlugin(PLUGIN_LIBRARY);
        m_Client.SetUpPlugin();
        // The listener is in place before the connection exists, so no record can arrive uncounted
        // and each edge starts from a count of 0.
        m_Client.GetCore().Invoke([&] { m_Client.GetEventManager().AddEventListener<DataRegistered>(&m_Arrivals); });
        ASSERT_TRUE(m_Client.ConnectToDaemon(m_Socket));
    }

    void TearDown() override
    {
        m_Client.GetCore().Invoke([&] { m_Client.GetEventManager().RemoveEventListener<DataRegistered>(&m_Arrivals); });
        m_Client.TearDownPlugin();
        // Googletest runs TearDown even when an assertion in SetUp failed, so the daemon may never
        // have been created.
        if (m_Daemon) {
            EXPECT_EQ(m_Daemon->Stop(), 0) << "a clean shutdown on SIGTERM";
        }
        // With an error code, remove_all reports a failure instead of throwing, and leftover files
        // do not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(m_Dir, ignored);
    }

    static std::filesystem::path MakeDirectory()
    {
        // mkdtemp replaces the six X characters in the buffer it is given, so the string must be
        // writable and holds the real name afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "vxr-daemon-test.XXXXXX").string();
        return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }

    // Every edge, and the data of those that carry some; the number of edges with data.
    std::size_t SubscribeAll()
    {
        const auto passThrough = VXR::Core::TypeHash<VXR::TransformSystem::TransformTypePassThrough>();
        std::size_t withData = 0;
        for (const auto& [edge, type] : m_Client.GetGraph()->GetEdges()) {
            EXPECT_TRUE(m_Client.Subscribe(edge).has_value()) << edge.ToString();
            // A pass-through edge has no record to send, so waiting for one would only run into
            // the timeout. For the others, a count beyond 0 means that the first record is in.
            if (type != passThrough) {
                EXPECT_TRUE(m_Arrivals.WaitBeyond(edge, 0)) << edge.ToString();
                ++withData;
            }
        }
        return withData;
    }

    std::string Device(const std::string& command)
    {
        // A failed exchange becomes ordinary text, so the comparison in the calling test fails and
        // shows it.
        return SimDriver::ControlClient::Send(m_Control, command).value_or("no answer");
    }

    // Plays a driver update and waits until the edge's next record has arrived.
    void Update(int index, const EdgeID& edge)
    {
        // The count is read before the command goes out. Read afterwards, it could already include
        // the new record, and the wait would then be for one more that never comes.
        const std::size_t before = m_Arrivals.Count(edge);
        // Searching backwards from position 0 can only match at the start, so this is a test for
        // the prefix "ok ". A failed ASSERT leaves just this function; the calling test carries
        // on.
        ASSERT_EQ(Device("update " + std::to_string(index)).rfind("ok ", 0), 0U);
        ASSERT_TRUE(m_Arrivals.WaitBeyond(edge, before)) << edge.ToString();
    }

    // A failed mapping is recorded without ending the test; the size checks in ExpectNear then
    // stop a comparison of missing points.
    Points Map(const NodeID& from, const NodeID& to, const Points& in)
    {
        Points out;
        EXPECT_TRUE(m_Client.TransformPoints(from, to, in, out)) << from.ToString() << " -> " << to.ToString();
        return out;
    }

    VXR::Testing::ServicesRun m_Services;
    std::filesystem::path m_Dir;
    std::string m_Socket;
    std::string m_Control;
    std::unique_ptr<VXR::Testing::DaemonRun> m_Daemon;
    VXR::Testing::Arrivals m_Arrivals;
    ClientHost m_Client;
};

// The outer list holds sets of points, here a single set of four, which is why the rotation test
// below edits only front().
const Points kPoints = {{{0.5, 0.5}, {0.1, 0.1}, {0.9, 0.1}, {0.25, 0.75}}};

// The sizes are asserted first because the loops index both lists alike. A tolerance of 0 demands
// equal coordinates.
void ExpectNear(const Points& actual, const Points& expected, double tolerance, const char* what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        ASSERT_EQ(actual[i].size(), expected[i].size()) << what;
        for (std::size_t j = 0; j < actual[i].size(); ++j) {
            EXPECT_NEAR(actual[i][j].x, expected[i][j].x, tolerance) << what << " point " << j;
            EXPECT_NEAR(actual[i][j].y, expected[i][j].y, tolerance) << what << " point " << j;
        }
    }
}

TEST_F(DaemonProcessTest, ClientGetsTheGraphAndTheDataOfTheSimulatedCamera)
{
    EXPECT_EQ(m_Client.GetGraph()->GetEdges().size(), 6U) << "three driver steps, both ways";
    // Of the six edges, the two of the crop pass through and carry nothing, which leaves 6 - 2 = 4
    // with records.
    EXPECT_EQ(SubscribeAll(), 4U) << "the straightening table and the rotation matrix, both ways";

    // A late client gets the current data of an edge at once; a killed one leaves the others served.
    const auto subscribe = [&](VXR::Testing::RawPeer& peer) {
        // The request is written by hand instead of through ClientHost, so the test sees each
        // packet and its order: first the answer, then the data.
        VXR::Network::Protocol::SubscribeRecord request;
        request.edge = kRotate;
        peer.Write(static_cast<std::uint64_t>(VXR::Network::Protocol::MessageType::Subscribe), request);
        const auto answer = peer.Read();
        return answer && answer->header.packetTypeID ==
                             static_cast<std::uint64_t>(VXR::Network::Protocol::MessageType::Subscribed);
    };
    {
        // This peer goes away with its subscription still open, so the daemon is left with a
        // subscriber that no longer reads when the update below is published.
        VXR::Testing::RawPeer killed(m_Socket);
        ASSERT_TRUE(subscribe(killed));
        killed.Close();
    }
    VXR::Testing::RawPeer late(m_Socket);
    ASSERT_TRUE(subscribe(late));
    const auto current = late.Read();
    ASSERT_TRUE(current.has_value()) << "the current data follows the answer";
    // The size tells the rotation's matrix record from a table's.
    EXPECT_EQ(current->header.size, sizeof(VXR::Packet::Transform::Data<VXR::ImagePipeline::TransformTypeMatrix>));
    // Update waits on the fixture's own client, so it also proves that this client is still served
    // after the other peer was closed.
    Update(0, kRotate);
    EXPECT_TRUE(late.Read().has_value()) << "the late client gets the update too";
}

TEST_F(DaemonProcessTest, DriverUpdateChangesTheClientsMapping)
{
    // Mapping there and back runs over edges in both directions, so the data of all of them must
    // be in before the first call.
    SubscribeAll();
    // The crop passes through and the rotation is the identity: the encoded picture is the YUV one.
    const Points atYuv = Map(kSensor, kYuv, kPoints);
    // The tolerance is 0 because multiplying by the identity must leave the coordinates exactly as
    // they were.
    ExpectNear(Map(kSensor, kEncoded, kPoints), atYuv, 0, "before the update");
    // The way back uses a table of its own rather than an exact inverse, hence the small
    // tolerance.
    ExpectNear(Map(kEncoded, kSensor, Map(kSensor, kEncoded, kPoints)), kPoints, 1e-5, "the way back");

    // The rotation turns by 180 degrees; both of its directions are republished.
    const std::size_t back = m_Arrivals.Count(kRotateBack);
    Update(0, kRotate);
    // Update waited for the forward edge only. The reverse record may still be under way, and
    // mapping back too early would use the old matrix.
    ASSERT_TRUE(m_Arrivals.WaitBeyond(kRotateBack, back));
    Points turned = atYuv;
    for (auto& point : turned.front()) {
        // A half turn in normalised coordinates mirrors both axes about 0.5: (0.1, 0.1) goes to
        // (0.9, 0.9), while (0.5, 0.5) stays where it is.
        point = {1 - point.x, 1 - point.y};
    }
    ExpectNear(Map(kSensor, kEncoded, kPoints), turned, 1e-6, "after the update");
    ExpectNear(Map(kEncoded, kSensor, turned), kPoints, 1e-5, "the way back after the update");
}

// A "scenario" notification rebuilds the graph: the rotation is gone, the table edges keep
// their subscriptions and get their data again from the new transcoders.
TEST_F(DaemonProcessTest, ScenarioUpdateRebuildsTheGraphAndKeepsTheSubscriptions)
{
    SubscribeAll();
    const EdgeID table(NodeID(VXR::Space(VXR::EnumSpace::VIP1_VCA, 0)), kYuv);
    Update(1, table);
    const auto passThrough = VXR::Core::TypeHash<VXR::TransformSystem::TransformTypePassThrough>();
    // The table's record does not prove that the client already has the new graph, so the type of
    // the rotation edge is polled, for at most 1000 · 5 ms = 5 s of sleep. Running out of tries is
    // reported by the check after the loop.
    for (int i = 0; i < 1000 && m_Client.GetGraph()->GetTransformTypeID(kRotate) != passThrough; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(m_Client.GetGraph()->GetTransformTypeID(kRotate), passThrough);
    // The rotation step stays in the graph as a pass-through edge, so the number of edges does not
    // change.
    EXPECT_EQ(m_Client.GetGraph()->GetEdges().size(), 6U);
    ExpectNear(Map(kSensor, kEncoded, kPoints), Map(kSensor, kYuv, kPoints), 0, "through the rebuilt graph");

    // The new transcoders serve the old subscriptions: a later table update arrives.
    Update(1, table);
}

// The command-line client: its output and its exit status.
TEST_F(DaemonProcessTest, ClientProgramMapsAlongThePathAndBack)
{
    // popen hands the line to a shell. That is why edges stand in quotes in the cases below, as a
    // bare > would redirect the output, and why 2>&1 is needed to catch the error messages as
    // well.
    const auto run = [](const std::string& arguments) {
        std::string output;
        FILE* pipe = popen((std::string(VXR_CLIENT) + " " + arguments + " 2>&1").c_str(), "r");
        // c is an int so that EOF stays distinct from every byte value; it is narrowed only after
        // the test.
        for (int c = 0; pipe != nullptr && (c = std::fgetc(pipe)) != EOF;) {
            output.push_back(static_cast<char>(c));
        }
        const int status = pipe == nullptr ? -1 : pclose(pipe);
        // pclose returns a wait status, not the exit code. A program ended by a signal, or one
        // that never started, gives -1, which no case expects.
        return std::pair{WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
    };
    const std::string socket = "--socket " + m_Socket;
    // The cases cover each exit status from 0 to 3. The dropped point depends on the client's
    // column width: "(1.200000, 0.500000)" has 20 characters and is padded to 26, hence the six
    // blanks before "dropped".
    const struct {
        std::string arguments;
        int status;
        std::string shown;
    } cases[] = {
        {"--help", 0, "Usage: vxr-client [OPTIONS]"},
        {socket + " --subscribe all --map sensor:encoded --point 0.5,0.5 --point 1.2,0.5", 0,
            "  (1.200000, 0.500000)      dropped\n"},
        {socket + " --subscribe 'yuv->encoded' --map sensor:encoded", 1, "mapping between sensor[0] and encoded[0] failed"},
        {socket + " --subscribe 'yuv->nowhere'", 1, "the graph has no edge yuv->nowhere"},
        {socket + " --subscribe all --map sensor:encoded --tolerance 0", 3, "(BEYOND 0)"},
        {"--socket " + (m_Dir / "none.sock").string() + " --timeout 0.1", 1, "none.sock: No such file or directory"},
        {"--point 0.5", 2, "not a point (X,Y): 0.5"},
        {"--wait-update 'yuv->encoded'", 2, "--wait-update maps again, so it needs --map"},
        {"--socket", 2, "--socket needs a value"},
        {"--frobnicate 1", 2, "unknown option: --frobnicate"},
    };
    for (const auto& c : cases) {
        const auto [status, output] = run(c.arguments);
        EXPECT_EQ(status, c.status) << c.arguments << "\n" << output;
        // Only a fragment has to appear, so the text around it may change freely.
        EXPECT_NE(output.find(c.shown), std::string::npos) << c.arguments << "\n" << output;
    }
}

TEST_F(DaemonProcessTest, DeviceControlAnswersWhatItCannotDo)
{
    // Updates count from 0, so a scenario with two of them ends at update 1 and "update 2" is the
    // first number out of range. Answers are compared whole, unlike the client's output above.
    const struct {
        const char* command;
        const char* answer;
    } cases[] = {
        {"update 2", "error the scenario has no update 2 (it has 2)"},
        {"update x", "error not an update number: 'x'"},
        {"update -1", "error not an update number: '-1'"},
        {"rewind", "error unknown command: 'rewind'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Device(c.command), c.answer) << c.command;
    }
}

} // namespace
