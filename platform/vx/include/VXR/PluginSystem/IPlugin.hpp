#pragma once

#include "VXR/Export.hpp"

namespace VXR::PluginSystem {

// What the host drives: set-up once, tear-down before destruction.
class VXR_EXPORT IPlugin {
public:
    IPlugin() = default;
    IPlugin(const IPlugin&) = delete;
    IPlugin& operator=(const IPlugin&) = delete;
    virtual ~IPlugin();

    virtual void OnSetup() = 0;
    virtual void OnTeardown() = 0;
};

} // namespace VXR::PluginSystem
