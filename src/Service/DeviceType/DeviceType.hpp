#pragma once

#include "Service/DeviceType/EnumDeviceType.hpp"

#include <sdbus/Bus.hpp>

namespace VXR::ImagePipeline::Service {

// What kind of device the plugin runs on, from the device's D-Bus services, its video channels
// and the marker files that only some device kinds carry. Every failure is logged and absorbed.
class DeviceType {
public:
    static EnumDeviceType Identify(sdbus::Bus& bus);
    static unsigned CountOpticalChannels(sdbus::Bus& bus);
    static unsigned CountSourceChannels(sdbus::Bus& bus);
};

} // namespace VXR::ImagePipeline::Service
