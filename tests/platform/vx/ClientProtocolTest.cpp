/*
 * Runs the daemon and client sides of the protocol against each other and checks graph delivery,
 * subscriptions and the handling of malformed graph messages. The fixture's plugin answers a newly
 * subscribed edge with an identity matrix, and the tests watch the client's cache through HasData.
 * Data and graph changes arrive asynchronously, so the tests wait for them with Eventually. The
 * last test uses no daemon host: a thread plays the daemon on a raw peer and sends the bad
 * replies.
 */
#include "support/Eventually.hpp"
#include "support/ServiceHostFixture.hpp"

#include "Common/TransformTypeMatrix.hpp"
#include "LibraryBase/TransformSystem/TransformTypeHandler.hpp"

#include "VXR/Network/Protocol.hpp"
#include "VXR/PluginSystem/Library/ClientHost.hpp"
#include "VXR/PluginSystem/Service/PluginBase.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono_literals;
using VXR::GraphSystem::EdgeID;
using VXR::GraphSystem::NodeID;
using VXR::ImagePipeline::TransformTypeMatrix;
using VXR::Network::Protocol::MessageType;
using VXR::PluginSystem::Library::ClientHost;
using VXR::Testing::Eventually;
using VXR::Testing::RawPeer;

const EdgeID kForward(VXR::Testing::NodeOf(VXR::EnumSpace::SENSOR), VXR::Testing::NodeOf(VXR::EnumSpace::YUV));
const EdgeID kBackward(VXR::Testing::NodeOf(VXR::EnumSpace::YUV), VXR::Testing::NodeOf(VXR::EnumSpace::SENSOR));
const auto kMatrixType = VXR::Core::TypeHash<TransformTypeMatrix>();

// Publishes the identity matrix whenever an edge gains a subscription; remembers what it heard.
class IdentityPlugin final : public VXR::PluginSystem::Service::PluginBase {
public:
    void OnSetup() override {}
    void OnTeardown() override {}
    void OnEdgeSubscribed(const EdgeID& edge) override
    {
        // Data is registered only in answer to a subscription, so an edge that nobody asked for
        // has none. The first test relies on this for kBackward.
        GetPluginAPI().RegisterTransformData(edge, 0, std::make_unique<TransformTypeMatrix>(TransformTypeMatrix::Identity()));
    }
    void OnEdgeUnsubscribed(const EdgeID& edge) override { unsubscribed.push_back(edge); }

    // Read through OnCore by the test, so the read cannot overlap a callback running on the
    // daemon's core.
    std::vector<EdgeID> unsubscribed;
};

// A daemon host and a client host in one process, the client connected over a Unix socket.
class ClientProtocolTest : public VXR::Testing::ServiceHostFixture {
protected:
    ClientProtocolTest()
    {
        RegisterTypes<TransformTypeMatrix>();
        auto plugin = std::make_unique<IdentityPlugin>();
        // Taken before the move, because the host owns the plugin afterwards; the raw pointer is
        // good only while the host keeps it.
        m_Plugin = plugin.get();
        m_Host.SetPlugin(std::move(plugin));
        SetGraph({{kForward, kMatrixType}, {kBackward, kMatrixType}});
        // The client has a type manager of its own, so the matrix type is registered there as
        // well, on the client's core thread.
        m_Client.GetCore().Invoke([this] {
            m_Client.GetTransformTypeManager().RegisterTransformTypeBase<VXR::TransformSystem::TransformTypeHandler<TransformTypeMatrix>>(
                m_Client.GetConnectionManager());
        });
    }

    ~ClientProtocolTest() override
    {
        // With an error_code a failed removal is ignored instead of being thrown out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_Directory, ignored);
    }

    bool HasData(const EdgeID& edge)
    {
        // The lookup runs on the client's core and only the bool comes back. It throws if the
        // matrix type was not registered or its handler is not a library one.
        return m_Client.GetCore().Invoke([&] {
            const auto& handlers = m_Client.GetTransformTypeManager().GetTransformTypeHandlers();
            return dynamic_cast<VXR::TransformSystem::Library::ITransformTypeHandlerLibrary&>(*handlers.at(kMatrixType))
                .HasData(edge);
        });
    }

    std::string Listen()
    {
        // Binding a Unix socket does not create missing parent directories, so this has to come
        // before Listen.
        std::filesystem::create_directories(m_Directory);
        const std::string path = (m_Directory / "daemon.sock").string();
        m_Host.Listen(path);
        return path;
    }

    // The process id keeps test processes that run at the same time from sharing a socket path.
    std::filesystem::path m_Directory = std::filesystem::temp_directory_path() /
                                        ("vxr-protocol-" + std::to_string(::getpid()));
    IdentityPlugin* m_Plugin = nullptr;
    // Being a member of the derived class, the client is destroyed before the daemon host in the
    // base.
    ClientHost m_Client;
};

TEST_F(ClientProtocolTest, ClientGetsTheGraphAndTheDataOfWhatItSubscribes)
{
    ASSERT_TRUE(m_Client.ConnectToDaemon(Listen()));
    const auto graph = m_Client.GetGraph();
    // Checked without waiting: the graph has to be in place by the time ConnectToDaemon returns.
    EXPECT_EQ(graph->GetTransformTypeID(kForward), kMatrixType);
    EXPECT_EQ(graph->GetResolution(VXR::Testing::NodeOf(VXR::EnumSpace::YUV)), (VXR::Resolution{640, 480}));

    const auto id = m_Client.Subscribe(kForward);
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(Eventually([&] { return HasData(kForward); }));
    EXPECT_FALSE(HasData(kBackward)) << "published only to subscribers";

    EXPECT_TRUE(m_Client.Unsubscribe(*id));
    // The id is used up by the first call, so a second one must report false.
    EXPECT_FALSE(m_Client.Unsubscribe(*id));
    EXPECT_TRUE(Eventually([&] { return !HasData(kForward); })) << "the client's cache drops the edge";
    EXPECT_TRUE(Eventually([&] { return OnCore([&] { return m_Plugin->unsubscribed.size() == 1; }); }));
}

TEST_F(ClientProtocolTest, VanishedEdgesAndAGoneDaemonEndTheSubscriptions)
{
    ASSERT_TRUE(m_Client.ConnectToDaemon(Listen()));
    ASSERT_TRUE(m_Client.Subscribe(kForward).has_value());
    ASSERT_TRUE(m_Client.Subscribe(kBackward).has_value());
    // Both edges must have data first; otherwise the missing data checked later could just mean
    // that it had not arrived yet.
    ASSERT_TRUE(Eventually([&] { return HasData(kForward) && HasData(kBackward); }));

    // The new graph lacks kBackward, so its cached data must go without a call to Unsubscribe,
    // while kForward is in both graphs and keeps its data.
    SetGraph({{kForward, kMatrixType}});
    EXPECT_TRUE(Eventually([&] { return !m_Client.GetGraph()->GetTransformTypeID(kBackward).has_value(); }));
    EXPECT_TRUE(Eventually([&] { return !HasData(kBackward); }));
    EXPECT_TRUE(HasData(kForward));

    OnCore([&] { m_Host.GetConnectionManager().CloseAll(); });
    EXPECT_TRUE(Eventually([&] { return !HasData(kForward); })) << "no subscription outlives the daemon connection";
    EXPECT_FALSE(m_Client.Subscribe(kForward, 200ms).has_value());
}

TEST_F(ClientProtocolTest, SubscriptionToAnUnknownEdgeIsRefused)
{
    ASSERT_TRUE(m_Client.ConnectToDaemon(Listen()));
    const EdgeID unknown(VXR::Testing::NodeOf(VXR::EnumSpace::MASK), VXR::Testing::NodeOf(VXR::EnumSpace::ENCODED));
    EXPECT_FALSE(m_Client.Subscribe(unknown).has_value()) << "the daemon closes a connection that asks for it";
}

TEST(ClientProtocolMessagesTest, MalformedGraphClosesTheDaemonConnection)
{
    VXR::Testing::OutputCapture capture;
    ClientHost client;
    struct Case {
        const char* name;
        std::vector<std::byte> body;
    };
    VXR::Network::Protocol::GraphHead lying{1000000000, 0};
    std::vector<std::byte> lyingBody(sizeof lying);
    std::memcpy(lyingBody.data(), &lying, sizeof lying);
    // The first body is too short to hold a GraphHead. The second is a complete head that
    // announces a billion entries with no bytes behind it, so the count has to be checked against
    // the message size.
    const Case cases[] = {
        {"shorter than its head", std::vector<std::byte>(3)},
        {"counts beyond its bytes", lyingBody},
    };
    for (const auto& c : cases) {
        // Drops what the previous case logged, so the text found below comes from this one.
        capture.Clear();
        RawPeer daemon;
        // AdoptDaemonConnection needs its graph request answered while it is running, so the reply
        // comes from another thread.
        std::thread answer([&] {
            const auto request = daemon.Read();
            EXPECT_TRUE(request && request->header.packetTypeID == static_cast<std::uint64_t>(MessageType::GraphRequest));
            daemon.Write(static_cast<std::uint64_t>(MessageType::Graph), c.body.data(), c.body.size());
        });
        EXPECT_FALSE(client.AdoptDaemonConnection(daemon.TakeHostEnd())) << c.name;
        answer.join();
        EXPECT_TRUE(daemon.ClosedByHost()) << c.name;
        EXPECT_NE(capture.Err().find("Closing the daemon connection: graph message of"), std::string::npos)
            << c.name << ": " << capture.Err();
    }
}

} // namespace
