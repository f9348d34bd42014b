// The entry symbols a host looks up, side by side in a writable section of their own: the
// client role's first, then the slot of the service role's.
#include "Library/Plugin.hpp"

extern "C" {

__attribute__((weak, visibility("default"), section("VXR"), used))
VXR::PluginSystem::RegisterPluginTypeFunction RegisterLibraryPluginType =
    &VXR::PluginSystem::Library::Details::OnRegisterPluginType;

// Taken by the service role's entry; kept so the section has its size.
__attribute__((section("VXR"), used)) VXR::PluginSystem::RegisterPluginTypeFunction g_ReservedServicePluginType =
    nullptr;
}
