#pragma once

#include "Service/DeviceType/EnumDeviceType.hpp"

#include "VXR/GraphSystem/EdgeID.hpp"
#include "VXR/PluginSystem/Service/PluginAPI.hpp"

#include <memory>

namespace sdbus {
class Bus;
} // namespace sdbus

namespace VXR::ImagePipeline::Service {

// What the service plugin sees of the chip generation's implementation.
class IPluginImpl {
public:
    virtual ~IPluginImpl() = default;

    virtual void OnSetup() = 0;
    virtual void OnTeardown() = 0;
    virtual void OnEdgeSubscribed(const VXR::GraphSystem::EdgeID& edge) = 0;
    virtual void OnEdgeUnsubscribed(const VXR::GraphSystem::EdgeID& edge) = 0;

    // Throws VXR::Exception::Base for a device this implementation cannot serve.
    static std::unique_ptr<IPluginImpl> Instantiate(
        VXR::PluginSystem::Service::PluginAPI& api, sdbus::Bus& bus, EnumDeviceType deviceType);
};

} // namespace VXR::ImagePipeline::Service
