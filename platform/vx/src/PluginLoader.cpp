/*
 * Opens a plugin library and lets its entry fill the register that CreatePlugin later draws on.
 * The library's handle is kept until the loader is destroyed.
 */
#include "VXR/PluginSystem/PluginLoader.hpp"

#include "Common/Exception/Base.hpp"

#include <dlfcn.h>

namespace VXR::PluginSystem {

PluginLoader::PluginLoader(const std::string& path, const std::string& entrySymbol)
{
    // Never RTLD_DEEPBIND: the plugin's libc calls must reach whatever the process interposes.
    m_Library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (m_Library == nullptr) {
        throw Exception::Base("Failed to load plugin library: '" + path + "': " + dlerror());
    }
    // The symbol names a variable holding a function pointer, so both the variable and its value
    // are checked before the call.
    auto* entry = static_cast<RegisterPluginTypeFunction*>(dlsym(m_Library, entrySymbol.c_str()));
    if (entry == nullptr || *entry == nullptr) {
        dlclose(m_Library);
        throw Exception::Base("Plugin library: '" + path + "' has no entry: '" + entrySymbol + "'");
    }
    (*entry)(m_Register);
}

PluginLoader::~PluginLoader()
{
    dlclose(m_Library);
}

} // namespace VXR::PluginSystem
