#pragma once

#include "VXR/Core/CoreContextProvider.hpp"
#include "VXR/PluginSystem/IPlugin.hpp"
#include "VXR/PluginSystem/PluginClassRegister.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>

namespace VXR::Testing {

// A plugin class a register holds before a library's entry registers its own.
struct EarlierPlugin : PluginSystem::IPlugin {
    void OnSetup() override {}
    void OnTeardown() override {}
};

// Calls a library's exported entry, as a host's loader does, on a register that already holds
// a factory, and makes a plugin with the register on the core thread; null when it failed.
inline std::unique_ptr<PluginSystem::IPlugin> CreateThroughEntry(
    const char* library, const char* entrySymbol, Core::CoreContextProvider& core)
{
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        ADD_FAILURE() << dlerror();
        return nullptr;
    }
    auto* entry = static_cast<PluginSystem::RegisterPluginTypeFunction*>(dlsym(handle, entrySymbol));
    if (entry == nullptr || *entry == nullptr) {
        ADD_FAILURE() << "no entry: " << entrySymbol;
        dlclose(handle);
        return nullptr;
    }
    PluginSystem::PluginClassRegister pluginClassRegister;
    pluginClassRegister.RegisterPluginClass<EarlierPlugin>();
    (*entry)(pluginClassRegister);
    auto plugin = core.Invoke([&] { return pluginClassRegister.CreatePlugin(); });
    dlclose(handle);
    return plugin;
}

} // namespace VXR::Testing
