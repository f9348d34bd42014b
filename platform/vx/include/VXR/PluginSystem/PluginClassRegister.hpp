#pragma once

#include "VXR/Export.hpp"
#include "VXR/PluginSystem/IPlugin.hpp"

#include <functional>
#include <memory>

namespace VXR::PluginSystem {

// Holds the one factory through which the host creates a plugin's object.
class VXR_EXPORT PluginClassRegister {
public:
    using Factory = std::function<std::unique_ptr<IPlugin>()>;

    // The previous factory, if any, goes once the new one is in place.
    template <typename TPlugin>
    void RegisterPluginClass()
    {
        m_Factory = [] { return std::unique_ptr<IPlugin>(new TPlugin()); };
    }

    bool HasFactory() const { return static_cast<bool>(m_Factory); }
    // Throws VXR::Exception::Base when no factory is registered.
    std::unique_ptr<IPlugin> CreatePlugin() const;

private:
    Factory m_Factory;
};

// The function that an entry symbol of a plugin library points to.
using RegisterPluginTypeFunction = void (*)(PluginClassRegister&);

} // namespace VXR::PluginSystem
