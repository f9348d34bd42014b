#pragma once

#include "VXR/Coordinate/Cartesian2D.hpp"
#include "VXR/Core/CoreContextProvider.hpp"
#include "VXR/EventSystem/EventManager.hpp"
#include "VXR/Export.hpp"
#include "VXR/GraphSystem/TransformGraph.hpp"
#include "VXR/Network/Library/ConnectionManager.hpp"
#include "VXR/PluginSystem/IPlugin.hpp"
#include "VXR/PluginSystem/Library/PluginAPI.hpp"
#include "VXR/PluginSystem/PluginLoader.hpp"
#include "VXR/TransformSystem/TransformerManager.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace VXR::PluginSystem::Library {

class SubscriptionClient;

// A client process's host: the core context on a thread of its own, the managers, the graph,
// and the plugin it loads in the library role. One per process.
class VXR_EXPORT ClientHost {
public:
    using Points = std::vector<std::vector<Coordinate::Cartesian2D>>;
    using GraphSnapshot = std::shared_ptr<const GraphSystem::TransformGraph>;

    ClientHost();
    ~ClientHost();
    ClientHost(const ClientHost&) = delete;
    ClientHost& operator=(const ClientHost&) = delete;

    static ClientHost* GetCurrent();

    Core::CoreContextProvider& GetCore() { return m_Core; }
    EventSystem::EventManager& GetEventManager() { return m_Events; }
    Network::Library::ConnectionManager& GetConnectionManager() { return m_Connections; }
    TransformSystem::Library::TransformTypeManager& GetTransformTypeManager() { return m_TransformTypes; }
    TransformSystem::TransformerManager& GetTransformerManager() { return m_Transformers; }
    // The graph as it is now. A snapshot never changes: an update publishes a new one, so a
    // lookup in progress finishes on the graph it started with. Any thread.
    GraphSnapshot GetGraph() const;
    // Edits a copy of the current graph and publishes it; nothing is published when the edit
    // throws. Updates run one at a time; the edit must not update the graph itself. Any thread.
    void UpdateGraph(const std::function<void(GraphSystem::TransformGraph&)>& edit);

    // Connects to the daemon's socket, or takes over a socket connected to it, and waits until
    // the daemon's graph has arrived; false when it did not in time. Not on the core thread.
    bool ConnectToDaemon(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool AdoptDaemonConnection(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Subscribes to an edge of the daemon's graph: its data arrives from now on, the current
    // data first. The subscription's ID; none when the daemon refused or did not answer in time.
    // Not on the core thread.
    std::optional<std::uint32_t> Subscribe(
        const GraphSystem::EdgeID& edge, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The edge's data goes with its last subscription. False for an ID this client does not hold.
    bool Unsubscribe(std::uint32_t subscription);

    // Loads the plugin library and creates its plugin object, on the core thread.
    void LoadPlugin(const std::string& path);
    void SetUpPlugin();
    void TearDownPlugin();
    // Destroys the plugin object; what it registered and did not tear down stays registered.
    void DestroyPlugin();

    // The transformer manager's mapping along one snapshot of the graph, on the core thread.
    bool TransformPoints(const GraphSystem::NodeID& from, const GraphSystem::NodeID& to, const Points& in, Points& out,
        std::vector<GraphSystem::EdgeID>* path = nullptr);

private:
    bool StartDaemonConnection(
        const std::shared_ptr<Network::StreamConnection>& connection, std::chrono::milliseconds timeout);

    Core::CoreContextProvider m_Core;
    EventSystem::EventManager m_Events{m_Core};
    Network::Library::ConnectionManager m_Connections{m_Core, m_Events};
    TransformSystem::Library::TransformTypeManager m_TransformTypes{m_Events, m_Connections};
    TransformSystem::TransformerManager m_Transformers;
    // Held only to copy or replace the pointer, never during a lookup.
    mutable std::mutex m_GraphLock;
    GraphSnapshot m_Graph = std::make_shared<const GraphSystem::TransformGraph>();
    // Keeps concurrent updates from publishing over each other's edits.
    std::mutex m_GraphUpdateLock;
    std::unique_ptr<SubscriptionClient> m_Subscriptions;
    std::unique_ptr<PluginLoader> m_Loader;
    std::unique_ptr<IPlugin> m_Plugin;
    boost::asio::executor_work_guard<Core::CoreContextProvider::Executor> m_Work;
    std::thread m_CoreThread;
};

} // namespace VXR::PluginSystem::Library
