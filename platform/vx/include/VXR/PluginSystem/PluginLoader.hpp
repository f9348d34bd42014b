#pragma once

#include "VXR/Export.hpp"
#include "VXR/PluginSystem/PluginClassRegister.hpp"

#include <memory>
#include <string>

namespace VXR::PluginSystem {

// Loads a plugin library and registers its plugin class through one of its entry symbols
// ("RegisterLibraryPluginType" or "RegisterServicePluginType"). The library stays mapped for
// the life of the process: objects it made may outlive the loader in the host's registries.
class VXR_EXPORT PluginLoader {
public:
    // Throws VXR::Exception::Base when the library or the symbol cannot be found.
    PluginLoader(const std::string& path, const std::string& entrySymbol);
    ~PluginLoader();
    PluginLoader(const PluginLoader&) = delete;
    PluginLoader& operator=(const PluginLoader&) = delete;

    std::unique_ptr<IPlugin> CreatePlugin() const { return m_Register.CreatePlugin(); }
    const PluginClassRegister& GetRegister() const { return m_Register; }

private:
    void* m_Library = nullptr;
    PluginClassRegister m_Register;
};

} // namespace VXR::PluginSystem
