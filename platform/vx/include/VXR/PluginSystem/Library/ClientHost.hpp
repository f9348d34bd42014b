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

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace VXR::PluginSystem::Library {

// A client process's host: the core context on a thread of its own, the managers, the graph,
// and the plugin it loads in the library role. One per process.
class VXR_EXPORT ClientHost {
public:
    using Points = std::vector<std::vector<Coordinate::Cartesian2D>>;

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
    GraphSystem::TransformGraph& GetGraph() { return m_Graph; }

    // Loads the plugin library and creates its plugin object, on the core thread.
    void LoadPlugin(const std::string& path);
    void SetUpPlugin();
    void TearDownPlugin();
    // Destroys the plugin object; what it registered and did not tear down stays registered.
    void DestroyPlugin();

    // The transformer manager's mapping along the graph, on the core thread.
    bool TransformPoints(const GraphSystem::NodeID& from, const GraphSystem::NodeID& to, const Points& in, Points& out,
        std::vector<GraphSystem::EdgeID>* path = nullptr);

private:
    Core::CoreContextProvider m_Core;
    EventSystem::EventManager m_Events{m_Core};
    Network::Library::ConnectionManager m_Connections{m_Core, m_Events};
    TransformSystem::Library::TransformTypeManager m_TransformTypes{m_Events, m_Connections};
    TransformSystem::TransformerManager m_Transformers;
    GraphSystem::TransformGraph m_Graph;
    std::unique_ptr<PluginLoader> m_Loader;
    std::unique_ptr<IPlugin> m_Plugin;
    boost::asio::executor_work_guard<Core::CoreContextProvider::Executor> m_Work;
    std::thread m_CoreThread;
};

} // namespace VXR::PluginSystem::Library
