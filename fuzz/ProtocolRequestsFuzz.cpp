// Arbitrary bytes from a client's side of its daemon connection, through the service host's real
// request path: framing, graph requests, subscriptions and unsubscriptions, with a plugin that
// publishes on every subscription. Whatever one client sends, the daemon drops that client and
// all it held, and goes on serving the client that behaves.

#include "StreamExchange.hpp"

#include "Common/Log/Log.hpp"
#include "Common/TransformSystem/TransformTypeManagerBase.hpp"
#include "Common/TransformTypeCrop.hpp"
#include "Common/TransformTypeMatrix.hpp"
#include "ServiceBase/PluginSystem/PluginAPI.hpp"
#include "ServiceBase/TransformSystem/TransformTypeHandler.hpp"

#include "VXR/Core/TypeIdentity.hpp"
#include "VXR/Network/PacketHeader.hpp"
#include "VXR/Network/Protocol.hpp"
#include "VXR/Network/StreamConnection.hpp"
#include "VXR/PluginSystem/Service/PluginAPI.hpp"
#include "VXR/PluginSystem/Service/PluginBase.hpp"
#include "VXR/PluginSystem/Service/ServiceHost.hpp"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using VXR::GraphSystem::EdgeID;
using VXR::GraphSystem::NodeID;
using VXR::ImagePipeline::TransformTypeMatrix;
using VXR::Network::Protocol::MessageType;
using VXR::PluginSystem::Service::ServiceHost;

// The bystander's edge.
const EdgeID kForward(NodeID(VXR::Space(VXR::EnumSpace::SENSOR, 0)), NodeID(VXR::Space(VXR::EnumSpace::YUV, 0)));

// Long enough for a daemon that has stopped serving; short of libFuzzer's own hang limit.
constexpr int kAnswerTimeoutMs = 10000;

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "ProtocolRequestsFuzz: %s\n", what);
        std::abort();
    }
}

// Publishes the identity on every subscription, as the daemon's plugin publishes current data.
class PublishingPlugin final : public VXR::PluginSystem::Service::PluginBase {
public:
    void OnSetup() override {}
    void OnTeardown() override {}
    void OnEdgeSubscribed(const EdgeID& edge) override
    {
        GetPluginAPI().RegisterTransformData(edge, 0, std::make_unique<TransformTypeMatrix>(TransformTypeMatrix::Identity()));
    }
    void OnEdgeUnsubscribed(const EdgeID&) override {}
};

bool ReadExactly(int fd, void* bytes, std::size_t size)
{
    auto* at = static_cast<char*>(bytes);
    while (size > 0) {
        pollfd ready{fd, POLLIN, 0};
        const int n = ::poll(&ready, 1, kAnswerTimeoutMs);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        const ssize_t got = ::recv(fd, at, size, 0);
        if (got <= 0) {
            return false;
        }
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// A client that behaves, connected for the whole run and subscribed to one edge: it sees every
// publication of that edge and must be answered after every input.
class Bystander {
public:
    explicit Bystander(ServiceHost& host)
    {
        int fds[2];
        Check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair failed");
        m_Fd = fds[0];
        Check(host.GetConnectionManager().Adopt(fds[1]).has_value(), "the daemon refused the bystander");
        VXR::Network::Protocol::SubscribeRecord request;
        request.requestID = 1;
        request.edge = kForward;
        Send(MessageType::Subscribe, &request, sizeof(request));
        Check(Await(MessageType::Subscribed), "the bystander's subscription was not answered");
    }

    // The daemon answers a graph request; data packets on the way are skipped.
    void CheckServed()
    {
        Send(MessageType::GraphRequest, nullptr, 0);
        Check(Await(MessageType::Graph), "the daemon stopped serving the bystander");
    }

private:
    void Send(MessageType type, const void* body, std::size_t size)
    {
        VXR::Network::PacketHeader header;
        header.size = static_cast<std::uint32_t>(size);
        header.packetTypeID = static_cast<std::uint64_t>(type);
        std::vector<std::byte> bytes(sizeof(header) + size);
        std::memcpy(bytes.data(), &header, sizeof(header));
        if (size > 0) {
            std::memcpy(bytes.data() + sizeof(header), body, size);
        }
        Check(::send(m_Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()),
            "the bystander could not send");
    }

    bool Await(MessageType type)
    {
        for (;;) {
            VXR::Network::PacketHeader header;
            if (!ReadExactly(m_Fd, &header, sizeof(header))) {
                return false;
            }
            std::vector<std::byte> body(header.size);
            if (!ReadExactly(m_Fd, body.data(), body.size())) {
                return false;
            }
            if (header.packetTypeID == static_cast<std::uint64_t>(type)) {
                return true;
            }
        }
    }

    int m_Fd = -1;
};

// One daemon host for the whole run, with its graph, its plugin and a client that behaves.
struct Harness {
    Harness()
    {
        host.GetCore().Invoke([this] {
            host.GetTransformTypeManager()
                .RegisterTransformTypeBase<VXR::TransformSystem::Service::TransformTypeHandler<TransformTypeMatrix>>(
                    host.GetConnectionManager());
            api.UpdateGraph([](VXR::GraphSystem::ISubGraph& graph) {
                const auto sensor = graph.AddNode(VXR::Space(VXR::EnumSpace::SENSOR, 0), VXR::Resolution{1920, 1080});
                const auto yuv = graph.AddNode(VXR::Space(VXR::EnumSpace::YUV, 0), VXR::Resolution{1280, 720});
                const auto encoded = graph.AddNode(VXR::Space(VXR::EnumSpace::ENCODED, 1), std::nullopt);
                graph.AddEdge(sensor, yuv, VXR::Core::TypeHash<TransformTypeMatrix>());
                graph.AddEdge(yuv, sensor, VXR::Core::TypeHash<TransformTypeMatrix>());
                // A type the daemon has no handler for.
                graph.AddEdge(yuv, encoded, VXR::Core::TypeHash<VXR::ImagePipeline::TransformTypeCrop>());
            });
        });
        host.SetPlugin(std::make_unique<PublishingPlugin>());
        // The graph goes out on the core context's next turn.
        host.GetCore().Invoke([] {});
        bystander = std::make_unique<Bystander>(host);
    }

    ServiceHost host;
    VXR::PluginSystem::Service::PluginAPI api;
    std::unique_ptr<Bystander> bystander;
};

Harness* g_Harness = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VXR::Log::s_Enabled = false;
    g_Harness = new Harness;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& host = g_Harness->host;
    int fds[2];
    Check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair failed");
    const auto id = host.GetConnectionManager().Adopt(fds[0]);
    Check(id.has_value(), "the daemon refused a client");
    VXR::Fuzz::Exchange(fds[1], data, size);
    ::close(fds[1]);

    VXR::Fuzz::Settle(host.GetCore());
    host.GetCore().Invoke([&] {
        Check(host.GetConnectionManager().GetConnectionCount() == 1, "the client outlived its connection");
        auto& subscriptions = host.GetSubscriptionManager();
        Check(subscriptions.GetConnectionSubscriptionCount(*id) == 0, "subscriptions outlived their client");
        Check(subscriptions.GetSubscriptions().size() == 1 && subscriptions.GetEdgeIndex().size() == 1,
            "the subscriptions are not the bystander's alone");
    });
    Check(VXR::Network::StreamConnection::GetBytesReceiving() == 0, "announced bytes stay reserved");
    g_Harness->bystander->CheckServed();
    return 0;
}
