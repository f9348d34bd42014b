/*
 * Ties the plugin's life cycle to a system bus connection and a device-specific implementation.
 * OnSetup() opens the bus, identifies the device and creates the implementation, to which the edge
 * events are then forwarded. Without a bus or a known device type the plugin stays idle, with
 * m_Impl null. The implementation uses the bus by reference, so it is released first wherever both
 * go.
 */
#include "Service/Plugin/Plugin.hpp"

#include "Common/Assert.hpp"
#include "Common/Exception/Base.hpp"
#include "Common/Log/Log.hpp"
#include "Service/DeviceType/DeviceType.hpp"
#include "Service/DeviceType/EnumDeviceTypeHelper.hpp"

#include <sdbus/Exception.hpp>

#include <utility>

namespace VXR::ImagePipeline::Service {

Plugin::Plugin()
{
    Log(EnumLogLevel::Debug) << std::endl;
}

Plugin::~Plugin()
{
    Log(EnumLogLevel::Debug) << std::endl;
    m_Impl.reset();
    m_Bus.reset();
}

void Plugin::OnSetup()
{
    Log(EnumLogLevel::Debug) << std::endl;
    // The implementation holds on to the bus: it goes first, torn down, before the bus closes.
    if (m_Impl) {
        m_Impl->OnTeardown();
        m_Impl.reset();
    }
    m_Bus.reset();
    try {
        m_Bus.emplace(sdbus::Bus::BusType::System);
    } catch (const sdbus::Exception& e) {
        // A failed emplace leaves m_Bus empty, and m_Impl is already null here.
        Log(EnumLogLevel::Error) << "Failed to connect to system D-Bus: " << e.what() << std::endl;
        return;
    }
    const EnumDeviceType type = DeviceType::Identify(*m_Bus);
    // The value is the index, so the texts must keep the enum's order: RADAR is 4 and picks the
    // fifth entry.
    Log(EnumLogLevel::Verbose) << "Device type '"
                               << EnumDeviceTypeHelper::s_StringToEnumMap.at(static_cast<std::size_t>(type))
                               << "' detected" << std::endl;
    if (type == EnumDeviceType::UNKNOWN) {
        Log(EnumLogLevel::Info) << "Skipping plugin due to UNKNOWN device type!" << std::endl;
        return;
    }
    try {
        // An Exception::Base is logged as information and leaves the plugin idle; other exceptions
        // pass on to the caller.
        m_Impl = IPluginImpl::Instantiate(GetPluginAPI(), *m_Bus, type);
    } catch (const Exception::Base& e) {
        Log(EnumLogLevel::Info) << e.what() << std::endl;
    }
    if (m_Impl) {
        m_Impl->OnSetup();
    }
}

void Plugin::OnTeardown()
{
    Log(EnumLogLevel::Debug) << std::endl;
    // Setup may have ended without an implementation, so there may be nothing to tear down.
    if (!m_Impl) {
        return;
    }
    m_Impl->OnTeardown();
    m_Impl.reset();
    m_Bus.reset();
}

void Plugin::OnEdgeSubscribed(const GraphSystem::EdgeID& edge)
{
    Log(EnumLogLevel::Debug) << "edgeID: " << edge.ToString() << std::endl;
    // Edge events are expected only between a setup that made an implementation and the teardown.
    VXR::Assert(m_Impl != nullptr, "VXR::ImagePipeline::Service::Plugin::OnEdgeSubscribed");
    m_Impl->OnEdgeSubscribed(edge);
}

void Plugin::OnEdgeUnsubscribed(const GraphSystem::EdgeID& edge)
{
    Log(EnumLogLevel::Debug) << "edgeID: " << edge.ToString() << std::endl;
    VXR::Assert(m_Impl != nullptr, "VXR::ImagePipeline::Service::Plugin::OnEdgeUnsubscribed");
    m_Impl->OnEdgeUnsubscribed(edge);
}

} // namespace VXR::ImagePipeline::Service

namespace VXR::PluginSystem::Service::Details {

void OnRegisterPluginType(PluginClassRegister& pluginClassRegister)
{
    pluginClassRegister.RegisterPluginClass<ImagePipeline::Service::Plugin>();
}

} // namespace VXR::PluginSystem::Service::Details
