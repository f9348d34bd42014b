#pragma once

#include "VXR/PluginSystem/Service/PluginAPI.hpp"

namespace VXR::ImagePipeline::Service {

// The service side publishes built-in transform data only while a handler for the type is
// registered; the plugin's own seven types do not include it, so whoever owns built-in
// transform providers registers it for their life. Core context thread.
void RegisterBuiltinTransformType(PluginSystem::Service::PluginAPI& api);
void UnregisterBuiltinTransformType(PluginSystem::Service::PluginAPI& api);

} // namespace VXR::ImagePipeline::Service
