#include "Service/DeviceType/DeviceType.hpp"

#include "Common/Exception/Base.hpp"
#include "Common/Log/Log.hpp"
#include "Service/QMF/QMF.hpp"

#include <sdbus/Exception.hpp>
#include <sdbus/Message.hpp>

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace VXR::ImagePipeline::Service {

namespace {

constexpr const char* kRadarMarker = "/usr/bin/echoplotd";
constexpr const char* kIntercomMarker = "/usr/bin/portavox";
constexpr const char* kFisheyeMarker = "/usr/bin/circlecut";
constexpr const char* kPtzMarker = "/usr/html/ovrin-cgi/motion/bounds.cgi";

// An sd-bus reading step that failed, as the call's own failure: a reply of another shape
// leaves the outcome what a failed call gives.
void Check(int result, const char* operation)
{
    if (result < 0) {
        throw sdbus::Exception::fromErrno(operation, result);
    }
}

bool AtEnd(sd_bus_message* message)
{
    const int end = sd_bus_message_at_end(message, 0);
    Check(end, "sd_bus_message_at_end");
    return end > 0;
}

// a{oa{sa{sv}}}: only the object paths are used.
std::vector<std::string> ReadObjectPaths(sd_bus_message* reply)
{
    std::vector<std::string> paths;
    Check(sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{oa{sa{sv}}}"), "enter objects");
    while (!AtEnd(reply)) {
        Check(sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "oa{sa{sv}}"), "enter object");
        const char* path = nullptr;
        Check(sd_bus_message_read_basic(reply, SD_BUS_TYPE_OBJECT_PATH, &path), "read object path");
        paths.emplace_back(path != nullptr ? path : "");
        Check(sd_bus_message_skip(reply, "a{sa{sv}}"), "skip interfaces");
        Check(sd_bus_message_exit_container(reply), "exit object");
    }
    Check(sd_bus_message_exit_container(reply), "exit objects");
    return paths;
}

// v: the string it holds, else the empty text.
std::string ReadStringVariant(sd_bus_message* reply)
{
    const int isString = sd_bus_message_verify_type(reply, SD_BUS_TYPE_VARIANT, "s");
    Check(isString, "verify variant");
    if (isString == 0) {
        Check(sd_bus_message_skip(reply, "v"), "skip variant");
        return {};
    }
    Check(sd_bus_message_enter_container(reply, SD_BUS_TYPE_VARIANT, "s"), "enter variant");
    const char* text = nullptr;
    Check(sd_bus_message_read_basic(reply, SD_BUS_TYPE_STRING, &text), "read string");
    Check(sd_bus_message_exit_container(reply), "exit variant");
    return text != nullptr ? text : "";
}

std::vector<std::string> ReadStrings(sd_bus_message* reply)
{
    std::vector<std::string> texts;
    Check(sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "s"), "enter names");
    while (!AtEnd(reply)) {
        const char* text = nullptr;
        Check(sd_bus_message_read_basic(reply, SD_BUS_TYPE_STRING, &text), "read name");
        texts.emplace_back(text != nullptr ? text : "");
    }
    Check(sd_bus_message_exit_container(reply), "exit names");
    return texts;
}

bool HasStitchingService(sdbus::Bus& bus)
{
    try {
        const auto reply = bus.new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "ListNames")
                               .call(0);
        for (const auto& name : ReadStrings(reply.get())) {
            if (name == "com.ovrin.Stitching") {
                return true;
            }
        }
    } catch (const sdbus::Exception&) {
        VXR::Log(EnumLogLevel::Verbose) << "Failed to get DBus service names" << std::endl;
    }
    return false;
}

} // namespace

unsigned DeviceType::CountOpticalChannels(sdbus::Bus& bus)
{
    try {
        const auto reply =
            bus.new_method_call("com.ovrin.Optics2", "/com/ovrin", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects")
                .call(0);
        const std::string units = "/com/ovrin/Optics";
        unsigned count = 0;
        for (const auto& path : ReadObjectPaths(reply.get())) {
            // The units' path and one more character: units 0 to 9.
            if (path.size() == units.size() + 1 && path.compare(0, units.size(), units) == 0) {
                ++count;
            }
        }
        VXR::Log(EnumLogLevel::Verbose) << "The number of optical channels is: '" << count << "'" << std::endl;
        return count;
    } catch (const sdbus::Exception& e) {
        VXR::Log(EnumLogLevel::Verbose) << "Failed to call GetManagedObjects: " << e.what() << std::endl;
        return 0;
    }
}

unsigned DeviceType::CountSourceChannels(sdbus::Bus& bus)
{
    std::unordered_map<unsigned int, QMF::ChannelInfo> channels;
    try {
        channels = QMF::GetChannels();
    } catch (const VXR::Exception::Base& e) {
        VXR::Log(EnumLogLevel::Error) << e.what() << std::endl;
        return 0;
    }
    unsigned count = 0;
    for (const auto& [number, info] : channels) {
        if (!info.enabled) {
            continue;
        }
        const std::string path = "/com/ovrin/Video1/Channel/" + std::to_string(number);
        try {
            auto call = bus.new_method_call("com.ovrin.Video1", path.c_str(), "org.freedesktop.DBus.Properties", "Get");
            Check(sd_bus_message_append(call.get(), "ss", "com.ovrin.Video1.Channel", "Type"), "append arguments");
            const auto reply = call.call(0);
            if (ReadStringVariant(reply.get()) == "Source") {
                ++count;
            }
        } catch (const std::exception& e) {
            VXR::Log(EnumLogLevel::Verbose) << "Failed to get 'Type' property for path '" << path << "': " << e.what()
                                            << std::endl;
        }
    }
    VXR::Log(EnumLogLevel::Verbose) << "The number of source channels is: '" << count << "'" << std::endl;
    return count;
}

EnumDeviceType DeviceType::Identify(sdbus::Bus& bus)
{
    const unsigned optical = CountOpticalChannels(bus);
    const unsigned sources = CountSourceChannels(bus);
    if ((optical | sources) > 1) {
        return EnumDeviceType::CAMERA_MULTI_DIRECTIONAL;
    }
    try {
        if (optical == 0 && std::filesystem::is_regular_file(kRadarMarker)) {
            return EnumDeviceType::RADAR;
        }
        if (std::filesystem::is_regular_file(kIntercomMarker)) {
            return EnumDeviceType::INTERCOM;
        }
        if (std::filesystem::is_regular_file(kFisheyeMarker)) {
            return EnumDeviceType::CAMERA_FISHEYE;
        }
        if (std::filesystem::is_regular_file(kPtzMarker)) {
            return EnumDeviceType::CAMERA_PTZ;
        }
    } catch (const std::filesystem::filesystem_error& e) {
        VXR::Log(EnumLogLevel::Verbose) << "std::filesystem error: " << e.what() << std::endl;
        return EnumDeviceType::UNKNOWN;
    }
    return HasStitchingService(bus) ? EnumDeviceType::CAMERA_STITCHING : EnumDeviceType::CAMERA_SINGLE_OPTIC;
}

} // namespace VXR::ImagePipeline::Service
