// The entry symbols a host looks up, side by side in a writable section of their own: the
// client role's first, then the service role's.
#include "Library/Plugin.hpp"
#include "Service/Plugin/Plugin.hpp"

extern "C" {

__attribute__((weak, visibility("default"), section("VXR"), used))
VXR::PluginSystem::RegisterPluginTypeFunction RegisterLibraryPluginType =
    &VXR::PluginSystem::Library::Details::OnRegisterPluginType;

__attribute__((weak, visibility("default"), section("VXR"), used))
VXR::PluginSystem::RegisterPluginTypeFunction RegisterServicePluginType =
    &VXR::PluginSystem::Service::Details::OnRegisterPluginType;
}
