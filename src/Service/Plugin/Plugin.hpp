#pragma once

#include "Service/Backend/KORVEX8/IPluginImpl.hpp"

#include "VXR/GraphSystem/EdgeID.hpp"
#include "VXR/PluginSystem/PluginClassRegister.hpp"
#include "VXR/PluginSystem/Service/PluginBase.hpp"

#include <sdbus/Bus.hpp>

#include <memory>
#include <optional>

namespace VXR::ImagePipeline::Service {

// The service role: finds out what kind of device it runs on and hands the work to the chip
// generation's implementation.
class Plugin final : public PluginSystem::Service::Plugin<Plugin> {
public:
    Plugin();
    ~Plugin() override;

    void OnSetup() override;
    void OnTeardown() override;
    void OnEdgeSubscribed(const GraphSystem::EdgeID& edge) override;
    void OnEdgeUnsubscribed(const GraphSystem::EdgeID& edge) override;

private:
    std::optional<sdbus::Bus> m_Bus;
    std::unique_ptr<IPluginImpl> m_Impl;
};

} // namespace VXR::ImagePipeline::Service

namespace VXR::PluginSystem::Service::Details {
void OnRegisterPluginType(PluginClassRegister& pluginClassRegister);
} // namespace VXR::PluginSystem::Service::Details
