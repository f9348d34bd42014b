#pragma once

#include "VXR/Export.hpp"
#include "VXR/GraphSystem/EdgeID.hpp"
#include "VXR/PluginSystem/IPlugin.hpp"
#include "VXR/PluginSystem/Service/PluginAPI.hpp"

#include <memory>

namespace VXR::PluginSystem::Service {

// The daemon's plugin: besides set-up and tear-down it hears when an edge gains a
// subscription and when it loses its last one.
class VXR_EXPORT PluginBase : public IPlugin {
public:
    ~PluginBase() override;

    virtual void OnEdgeSubscribed(const GraphSystem::EdgeID& edge) = 0;
    virtual void OnEdgeUnsubscribed(const GraphSystem::EdgeID& edge) = 0;

protected:
    PluginAPI& GetPluginAPI() { return m_PluginAPI; }

private:
    PluginAPI m_PluginAPI;
};

template <typename TPlugin>
class Plugin : public PluginBase, public std::enable_shared_from_this<TPlugin> {};

} // namespace VXR::PluginSystem::Service
