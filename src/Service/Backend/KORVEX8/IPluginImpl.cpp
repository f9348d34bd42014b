#include "Service/Backend/KORVEX8/IPluginImpl.hpp"

#include "Common/Exception/Base.hpp"
#include "Service/Backend/KORVEX8/PluginImpl.hpp"

namespace VXR::ImagePipeline::Service {

std::unique_ptr<IPluginImpl> IPluginImpl::Instantiate(
    VXR::PluginSystem::Service::PluginAPI& api, sdbus::Bus& bus, EnumDeviceType deviceType)
{
    if (deviceType == EnumDeviceType::CAMERA_MULTI_DIRECTIONAL) {
        throw VXR::Exception::Base("Plugin is currently not supported on KV8 multi-directional cameras!");
    }
    return std::make_unique<PluginImpl>(api, bus);
}

} // namespace VXR::ImagePipeline::Service
