/*
 * Runs the client side of a process around one core thread, on which the plugin is created, used
 * and destroyed. Other threads reach that work through Invoke. Connecting hands the connection to
 * the subscription client, requests the graph and waits for it. The graph is published as shared
 * snapshots: an update edits a copy and swaps it in, so a reader keeps a consistent graph for as
 * long as it holds one.
 */
#include "VXR/PluginSystem/Library/ClientHost.hpp"

#include "SubscriptionClient.hpp"

#include "Common/Assert.hpp"
#include "Common/Log/Log.hpp"

#include "VXR/Core/PacketMemory.hpp"

#include "VXR/PluginSystem/Library/PluginBase.hpp"

#include <atomic>

namespace VXR::TransformSystem::Library {
TransformTypeManager::~TransformTypeManager() = default;
} // namespace VXR::TransformSystem::Library

namespace VXR::PluginSystem::Library {

namespace {
std::atomic<ClientHost*> g_Current = nullptr;
}

// The host is looked up once, here, so a PluginAPI has to be created while its host exists.
PluginAPI::PluginAPI() : m_Host(ClientHost::GetCurrent()) {}

void PluginAPI::VerifyAPICall() const
{
    // The pointer is compared before the next check dereferences it, as a host that has been
    // destroyed leaves m_Host dangling.
    VXR::Assert(m_Host != nullptr && m_Host == ClientHost::GetCurrent(), "PluginAPI: Its client host is gone!");
    VXR::Assert(m_Host->GetCore().IsCoreContextThread(), "PluginAPI: Function not called from the core context thread!");
}

TransformSystem::Library::TransformTypeManager& PluginAPI::GetTransformTypeManager() const
{
    return m_Host->GetTransformTypeManager();
}

TransformSystem::TransformerManager& PluginAPI::GetTransformerManager() const
{
    return m_Host->GetTransformerManager();
}

EventSystem::EventManager& PluginAPI::GetEventManager() const
{
    return m_Host->GetEventManager();
}

PluginBase::~PluginBase() = default;

ClientHost::ClientHost()
    : m_Subscriptions(std::make_unique<SubscriptionClient>(*this)),
      m_Work(boost::asio::make_work_guard(m_Core.GetIOContext()))
{
    Core::KeepPacketMemory();
    ClientHost* expected = nullptr;
    // The atomic exchange succeeds only from null, so of two hosts constructed at the same time
    // just one can register.
    VXR::Assert(g_Current.compare_exchange_strong(expected, this), "ClientHost: A process has one client host!");
    m_Connections.SetMessageHandler(
        [this](Network::StreamConnection& connection, const Network::PacketHeader& header,
            std::vector<std::byte> body) { m_Subscriptions->OnMessage(connection, header, std::move(body)); });
    m_Connections.SetClosedHandler([this](Network::StreamConnection& connection) { m_Subscriptions->OnClosed(connection); });
    // Started last, so that no handler runs on the core thread before the members and callbacks
    // above are in place.
    m_CoreThread = std::thread([this] { m_Core.Run(); });
}

ClientHost::~ClientHost()
{
    // What the plugin made is dismantled on the core thread, while the managers still exist.
    m_Core.Invoke([this] {
        // The plugin goes first, as its teardown may still reach the transformers and transform
        // types through PluginAPI.
        m_Plugin.reset();
        m_Transformers.Clear();
        m_TransformTypes.Clear();
    });
    // The closes are queued; the reads they abort complete on the turn after.
    m_Connections.CloseAll();
    m_Core.Invoke([] {});
    m_Core.Invoke([] {});
    m_Work.reset();
    m_Core.Stop();
    m_CoreThread.join();
    // Cleared only after the join, so code still running on the core thread can find its host
    // through GetCurrent.
    g_Current = nullptr;
}

// A failed socket connect throws; false means that the request could not be sent or the graph did
// not arrive in time.
bool ClientHost::ConnectToDaemon(const std::string& path, std::chrono::milliseconds timeout)
{
    return StartDaemonConnection(m_Connections.Connect(path), timeout);
}

bool ClientHost::AdoptDaemonConnection(int fd, std::chrono::milliseconds timeout)
{
    return StartDaemonConnection(m_Connections.Adopt(fd), timeout);
}

bool ClientHost::StartDaemonConnection(
    const std::shared_ptr<Network::StreamConnection>& connection, std::chrono::milliseconds timeout)
{
    // Set before the request goes out, because the reply can arrive on the core thread before
    // SendBytes returns.
    m_Subscriptions->SetConnection(connection);
    Network::PacketHeader request;
    request.packetTypeID = static_cast<std::uint64_t>(Network::Protocol::MessageType::GraphRequest);
    return connection->SendBytes(request, nullptr, 0) && m_Subscriptions->WaitForGraph(timeout);
}

std::optional<std::uint32_t> ClientHost::Subscribe(const GraphSystem::EdgeID& edge, std::chrono::milliseconds timeout)
{
    return m_Subscriptions->Subscribe(edge, timeout);
}

bool ClientHost::Unsubscribe(std::uint32_t subscription)
{
    return m_Subscriptions->Unsubscribe(subscription);
}

ClientHost* ClientHost::GetCurrent()
{
    return g_Current.load();
}

void ClientHost::LoadPlugin(const std::string& path)
{
    m_Core.Invoke([&] {
        m_Loader = std::make_unique<PluginLoader>(path, "RegisterLibraryPluginType");
        m_Plugin = m_Loader->CreatePlugin();
    });
}

void ClientHost::SetUpPlugin()
{
    m_Core.Invoke([this] {
        VXR::Assert(m_Plugin != nullptr, "ClientHost: No plugin is loaded!");
        m_Plugin->OnSetup();
    });
}

void ClientHost::TearDownPlugin()
{
    m_Core.Invoke([this] {
        VXR::Assert(m_Plugin != nullptr, "ClientHost: No plugin is loaded!");
        m_Plugin->OnTeardown();
    });
}

void ClientHost::DestroyPlugin()
{
    // Only the plugin object is destroyed; m_Loader stays as it is.
    m_Core.Invoke([this] { m_Plugin.reset(); });
}

ClientHost::GraphSnapshot ClientHost::GetGraph() const
{
    // The lock covers just the copy of the pointer. The caller then shares ownership of a graph
    // that later updates replace but do not edit.
    std::lock_guard lock(m_GraphLock);
    return m_Graph;
}

void ClientHost::UpdateGraph(const std::function<void(GraphSystem::TransformGraph&)>& edit)
{
    // Held for the whole copy, edit and swap. Without it two updates could start from the same
    // graph, and the second swap would discard the first edit. Readers need only m_GraphLock, so a
    // slow edit does not hold them up, and an edit that throws leaves the published graph as it
    // was.
    std::lock_guard update(m_GraphUpdateLock);
    auto next = std::make_shared<GraphSystem::TransformGraph>(*GetGraph());
    edit(*next);
    GraphSnapshot published = std::move(next);
    {
        std::lock_guard lock(m_GraphLock);
        m_Graph.swap(published);
    }
    // The replaced snapshot, if this was its last owner, is freed here, outside the lock.
}

bool ClientHost::TransformPoints(const GraphSystem::NodeID& from, const GraphSystem::NodeID& to, const Points& in,
    Points& out, std::vector<GraphSystem::EdgeID>* path)
{
    // Path and edge types come from the same graph, whatever updates arrive meanwhile.
    const GraphSnapshot graph = GetGraph();
    // The caller blocks until the core thread has the result, which keeps the references captured
    // here valid.
    return m_Core.Invoke(
        [&] { return m_Transformers.TransformPoints(*graph, m_TransformTypes, from, to, in, out, path); });
}

} // namespace VXR::PluginSystem::Library
