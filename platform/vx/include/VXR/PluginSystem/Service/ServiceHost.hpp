#pragma once

#include "VXR/Core/CoreContextProvider.hpp"
#include "VXR/EventSystem/EventManager.hpp"
#include "VXR/Export.hpp"
#include "VXR/GraphSystem/ISubGraph.hpp"
#include "VXR/GraphSystem/SubGraph.hpp"
#include "VXR/GraphSystem/TransformGraph.hpp"
#include "VXR/Network/Service/ConnectionManager.hpp"
#include "VXR/PluginSystem/PluginLoader.hpp"
#include "VXR/PluginSystem/Service/AsyncTimer.hpp"
#include "VXR/PluginSystem/Service/PluginBase.hpp"
#include "VXR/SubscriptionSystem/Service/SubscriptionManager.hpp"
#include "VXR/TransformSystem/Service/TransformTypeManager.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace VXR::PluginSystem::Service {

class SubscriptionService;

// The daemon's host: the core context on a thread of its own, the managers, the graph, the
// plugin it runs in the service role, and the clients' subscriptions. One per process.
class VXR_EXPORT ServiceHost {
public:
    ServiceHost();
    ~ServiceHost();
    ServiceHost(const ServiceHost&) = delete;
    ServiceHost& operator=(const ServiceHost&) = delete;

    static ServiceHost* GetCurrent();

    Core::CoreContextProvider& GetCore() { return m_Core; }
    EventSystem::EventManager& GetEventManager() { return m_Events; }
    Network::Service::ConnectionManager& GetConnectionManager() { return m_Connections; }
    TransformSystem::Service::TransformTypeManager& GetTransformTypeManager() { return m_TransformTypes; }
    SubscriptionSystem::Service::SubscriptionManager& GetSubscriptionManager() { return m_Subscriptions; }
    // Core context thread only, as every change of it.
    const GraphSystem::TransformGraph& GetGraph() const { return m_Graph; }
    // Counts the graphs installed so far.
    std::uint64_t GetGraphGeneration() const { return m_GraphGeneration; }

    // Core context thread: builds a new graph with the callback, installs it, drops the
    // subscriptions of edges it no longer holds and sends it to every client.
    void UpdateGraph(const std::function<void(GraphSystem::ISubGraph&)>& callback);
    void PrintTransformGraph() const;

    // Accepts clients on a Unix stream socket.
    void Listen(const std::string& path);

    // Loads the plugin library and creates its plugin object, on the core thread.
    void LoadPlugin(const std::string& path);
    // A plugin object the caller made; taken over on the core thread.
    void SetPlugin(std::unique_ptr<PluginBase> plugin);
    void SetUpPlugin();
    void TearDownPlugin();
    void DestroyPlugin();
    // The plugin, or null; core context thread.
    PluginBase* GetPlugin() const { return m_Plugin.get(); }
    // What the timers the plugin makes share; core context thread.
    const std::shared_ptr<TimerSettings>& GetTimerSettings() const { return m_TimerSettings; }

private:
    Core::CoreContextProvider m_Core;
    EventSystem::EventManager m_Events{m_Core};
    Network::Service::ConnectionManager m_Connections{m_Core, m_Events};
    TransformSystem::Service::TransformTypeManager m_TransformTypes{m_Events, m_Connections};
    GraphSystem::TransformGraph m_Graph;
    std::shared_ptr<GraphSystem::AnonymousNodeNumbers> m_AnonymousNodes = std::make_shared<GraphSystem::AnonymousNodeNumbers>();
    std::uint64_t m_GraphGeneration = 0;
    SubscriptionSystem::Service::SubscriptionManager m_Subscriptions{m_Graph, m_TransformTypes};
    std::unique_ptr<SubscriptionService> m_Service;
    std::unique_ptr<PluginLoader> m_Loader;
    std::unique_ptr<PluginBase> m_Plugin;
    std::shared_ptr<TimerSettings> m_TimerSettings = std::make_shared<TimerSettings>();
    boost::asio::executor_work_guard<Core::CoreContextProvider::Executor> m_Work;
    std::thread m_CoreThread;
};

} // namespace VXR::PluginSystem::Service
