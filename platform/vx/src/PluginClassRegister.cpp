/*
 * Builds the registered plugin by calling the stored factory, and asserts that there is one to
 * call.
 */
#include "VXR/PluginSystem/PluginClassRegister.hpp"

#include "Common/Assert.hpp"

namespace VXR::PluginSystem {

IPlugin::~IPlugin() = default;

std::unique_ptr<IPlugin> PluginClassRegister::CreatePlugin() const
{
    VXR::Assert(HasFactory(), "PluginClassRegister: no plugin class is registered!");
    return m_Factory();
}

} // namespace VXR::PluginSystem
