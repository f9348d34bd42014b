/*
 * Runs a plugin on a core context with a thread of its own and joins it to the client connections
 * and the subscription service. The host's operations on the plugin are passed to the core thread
 * with Invoke, so the plugin's code runs there. The plugin reaches back through PluginAPI, which
 * finds the host by a process-wide pointer and forwards to it. A plugin has to be loaded or set
 * before it can be set up or torn down.
 */
#include "VXR/PluginSystem/Service/ServiceHost.hpp"

#include "SubscriptionService.hpp"

#include "Common/Assert.hpp"
#include "Common/Log/Log.hpp"

#include "VXR/Core/PacketMemory.hpp"

#include "VXR/GraphSystem/SubGraph.hpp"
#include "VXR/Network/Protocol.hpp"
#include "VXR/PluginSystem/Service/PluginAPI.hpp"

#include <boost/asio/post.hpp>

#include <atomic>
#include <map>

namespace VXR::PluginSystem::Service {

namespace {
// Set by the host's constructor and cleared at the very end of its destructor, after the core
// thread has ended.
std::atomic<ServiceHost*> g_Current = nullptr;
}

// The host is looked up once, here. An object made while there is no host keeps a null pointer and
// fails VerifyAPICall.
PluginAPI::PluginAPI() : m_Host(ServiceHost::GetCurrent()) {}

void PluginAPI::VerifyAPICall() const
{
    // Comparing with the current host also catches an object that outlived its own. This has to
    // come first, since the next check goes through the pointer.
    VXR::Assert(m_Host != nullptr && m_Host == ServiceHost::GetCurrent(), "PluginAPI: Its service host is gone!");
    VXR::Assert(m_Host->GetCore().IsCoreContextThread(), "PluginAPI: Function not called from the core context thread!");
}

std::unique_ptr<AsyncFileDescriptor> PluginAPI::CreateAsyncFileDescriptor(int descriptor, EnumOwnership ownership) const
{
    VerifyAPICall();
    return std::make_unique<AsyncFileDescriptor>(m_Host->GetCore().GetIOContext(), descriptor, ownership);
}

std::unique_ptr<AsyncTimer> PluginAPI::CreateAsyncTimer() const
{
    VerifyAPICall();
    return std::make_unique<AsyncTimer>(m_Host->GetCore().GetIOContext(), m_Host->GetTimerSettings());
}

std::unique_ptr<AsyncStreamSocket> PluginAPI::CreateAsyncStreamSocket(int descriptor) const
{
    VerifyAPICall();
    return std::make_unique<AsyncStreamSocket>(m_Host->GetCore().GetIOContext(), descriptor);
}

void PluginAPI::UpdateGraph(const std::function<void(GraphSystem::ISubGraph&)>& callback) const
{
    VerifyAPICall();
    m_Host->UpdateGraph(callback);
}

void PluginAPI::PrintTransformGraph() const
{
    VerifyAPICall();
    m_Host->PrintTransformGraph();
}

TransformSystem::Service::TransformTypeManager& PluginAPI::GetTransformTypeManager() const
{
    return m_Host->GetTransformTypeManager();
}

SubscriptionSystem::Service::SubscriptionManager& PluginAPI::GetSubscriptionManager() const
{
    return m_Host->GetSubscriptionManager();
}

Network::Service::ConnectionManager& PluginAPI::GetConnectionManager() const
{
    return m_Host->GetConnectionManager();
}

EventSystem::EventManager& PluginAPI::GetEventManager() const
{
    return m_Host->GetEventManager();
}

PluginBase::~PluginBase() = default;

// The work guard keeps Run from returning while nothing is pending; the destructor gives it up.
// The core thread starts last, when the handlers are set and the process-wide pointer is in place.
ServiceHost::ServiceHost()
    : m_Service(std::make_unique<SubscriptionService>(*this)), m_Work(boost::asio::make_work_guard(m_Core.GetIOContext()))
{
    Core::KeepPacketMemory();
    ServiceHost* expected = nullptr;
    // The exchange succeeds only while the pointer is null, so of two hosts made at the same time
    // one fails here.
    VXR::Assert(g_Current.compare_exchange_strong(expected, this), "ServiceHost: A process has one service host!");
    m_Connections.SetHandlers(
        [this](Network::ConnectionID connection, const Network::PacketHeader& header, std::vector<std::byte> body) {
            m_Service->OnMessage(connection, header, std::move(body));
        },
        [this](Network::ConnectionID connection) { m_Service->OnRemoved(connection); });
    m_CoreThread = std::thread([this] { m_Core.Run(); });
}

ServiceHost::~ServiceHost()
{
    // What the plugin made is dismantled on the core thread, while the managers still exist.
    m_Core.Invoke([this] {
        m_Plugin.reset();
        m_TransformTypes.Clear();
    });
    // The closes are queued; the reads they abort complete on the turn after.
    m_Connections.CloseAll();
    // An empty call does nothing itself: it returns once the core thread has worked through what
    // was queued before it.
    m_Core.Invoke([] {});
    m_Core.Invoke([] {});
    m_Work.reset();
    m_Core.Stop();
    m_CoreThread.join();
    // Cleared after the join, so plugin code still running on the core thread passes the check in
    // VerifyAPICall to the end.
    g_Current = nullptr;
}

ServiceHost* ServiceHost::GetCurrent()
{
    return g_Current.load();
}

// Must be called on the core context thread. The callback fills a separate graph, so if it throws,
// the installed one stays as it was.
void ServiceHost::UpdateGraph(const std::function<void(GraphSystem::ISubGraph&)>& callback)
{
    VXR::Assert(m_Core.IsCoreContextThread(), "ServiceHost: Function not called from the core context thread!");
    GraphSystem::SubGraph subGraph(m_AnonymousNodes);
    callback(subGraph);
    const auto& built = subGraph.GetGraph();
    // Refused before it is installed: a graph no client can be sent would strand them all.
    if (Network::Protocol::GraphMessageSize(built.GetNodes().size(), built.GetEdges().size()) >
        Network::Protocol::kMaxMessageBytes) {
        VXR::Assert(false, "ServiceHost: A graph of " + std::to_string(built.GetNodes().size()) + " nodes and " +
                               std::to_string(built.GetEdges().size()) + " edges is too large to send to clients!");
    }
    // Installed before the post below, so the new graph is in place when OnGraphUpdated runs.
    m_Graph = built;
    ++m_GraphGeneration;
    // Later, not inside the plugin's own call: the unsubscriptions reach the plugin.
    boost::asio::post(m_Core.GetExecutor(), [this] { m_Service->OnGraphUpdated(); });
}

void ServiceHost::PrintTransformGraph() const
{
    // Sorted by text, so the same graph always prints the same.
    std::map<std::string, std::string> nodes;
    // A node of width 1920 and height 1080 is listed as "1920x1080".
    for (const auto& [node, resolution] : m_Graph.GetNodes()) {
        nodes[node.ToString()] = resolution ? std::to_string(resolution->width) + "x" + std::to_string(resolution->height)
                                            : std::string("no resolution");
    }
    std::map<std::string, std::uint64_t> edges;
    for (const auto& [edge, type] : m_Graph.GetEdges()) {
        edges[edge.ToString()] = type;
    }
    Log(EnumLogLevel::Info) << "Transform graph: " << nodes.size() << " nodes, " << edges.size() << " edges"
                            << std::endl;
    for (const auto& [node, resolution] : nodes) {
        Log(EnumLogLevel::Info) << "  node " << node << " (" << resolution << ")" << std::endl;
    }
    for (const auto& [edge, type] : edges) {
        Log(EnumLogLevel::Info) << "  edge " << edge << " type " << type << std::endl;
    }
}

void ServiceHost::Listen(const std::string& path)
{
    m_Core.Invoke([&] { m_Connections.Listen(path); });
}

void ServiceHost::LoadPlugin(const std::string& path)
{
    m_Core.Invoke([&] {
        m_Loader = std::make_unique<PluginLoader>(path, "RegisterServicePluginType");
        std::unique_ptr<IPlugin> plugin = m_Loader->CreatePlugin();
        // The local pointer owns the plugin until its type has been checked. Release and reset
        // then hand the same object to m_Plugin, so it has one owner throughout.
        auto* service = dynamic_cast<PluginBase*>(plugin.get());
        VXR::Assert(service != nullptr, "ServiceHost: The library's plugin is no service plugin!");
        static_cast<void>(plugin.release());
        m_Plugin.reset(service);
    });
}

// Takes a plugin that did not come from a library. The one it replaces, if there is one, is
// destroyed on the core thread by the assignment.
void ServiceHost::SetPlugin(std::unique_ptr<PluginBase> plugin)
{
    m_Core.Invoke([&] { m_Plugin = std::move(plugin); });
}

void ServiceHost::SetUpPlugin()
{
    // On the core thread, so the API calls the plugin makes during its setup pass the thread
    // check.
    m_Core.Invoke([this] {
        VXR::Assert(m_Plugin != nullptr, "ServiceHost: No plugin is loaded!");
        m_Plugin->OnSetup();
    });
}

void ServiceHost::TearDownPlugin()
{
    m_Core.Invoke([this] {
        VXR::Assert(m_Plugin != nullptr, "ServiceHost: No plugin is loaded!");
        m_Plugin->OnTeardown();
    });
}

// Does nothing when no plugin is held, so the destructor may reset the pointer again afterwards.
void ServiceHost::DestroyPlugin()
{
    m_Core.Invoke([this] { m_Plugin.reset(); });
}

} // namespace VXR::PluginSystem::Service
