/*
 * Binds each client plugin to the process's client host through a PluginAPI member built along
 * with the plugin object.
 */
#pragma once

#include "VXR/Export.hpp"
#include "VXR/PluginSystem/IPlugin.hpp"
#include "VXR/PluginSystem/Library/PluginAPI.hpp"

#include <memory>

namespace VXR::PluginSystem::Library {

class VXR_EXPORT PluginBase : public IPlugin {
public:
    ~PluginBase() override;

protected:
    const PluginAPI& GetPluginAPI() const { return m_PluginAPI; }

private:
    PluginAPI m_PluginAPI;
};

// shared_from_this() needs a shared_ptr owner; under a unique_ptr it throws std::bad_weak_ptr.
template <typename TPlugin>
class Plugin : public PluginBase, public std::enable_shared_from_this<TPlugin> {};

} // namespace VXR::PluginSystem::Library
