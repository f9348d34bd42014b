/*
 * Runs DeviceType::Identify against simulated devices and compares the name of the result with the
 * name of the expected type. A case supplies a dbus scenario, a list of video channels, marker
 * files and, where needed, one more arranging step. The test body starts the services, points the
 * system bus address at them, fills the simulated driver and only then opens the bus and
 * identifies. The driver state is reached through static calls and outlives a test, so the fixture
 * resets it on both sides.
 */
#include "Service/DeviceType/DeviceType.hpp"
#include "Service/DeviceType/EnumDeviceTypeHelper.hpp"

#include "support/DeviceServices.hpp"
#include "support/OutputCapture.hpp"

#include "SimDriver/MarkerFiles.hpp"
#include "SimDriver/VideoChannels.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using VXR::ImagePipeline::Service::DeviceType;
using VXR::ImagePipeline::Service::EnumDeviceType;
using VXR::ImagePipeline::Service::EnumDeviceTypeHelper;
using SimDriver::MarkerFiles;
using SimDriver::VideoChannel;
using SimDriver::VideoChannels;

constexpr const char* kRadar = "/usr/bin/echoplotd";
constexpr const char* kIntercom = "/usr/bin/portavox";
constexpr const char* kFisheye = "/usr/bin/circlecut";
constexpr const char* kPtz = "/usr/html/ovrin-cgi/motion/bounds.cgi";

// The type fields are the same for every channel, so cases differ only in id and enabled.
VideoChannel Channel(std::uint32_t id, bool enabled = true)
{
    VideoChannel channel;
    channel.id = id;
    channel.typeId = 0;
    channel.type = "input";
    channel.enabled = enabled;
    return channel;
}

// Looks the name up by the enum's numeric value; at() throws when that value has no entry.
const char* Name(EnumDeviceType type)
{
    return EnumDeviceTypeHelper::s_StringToEnumMap.at(static_cast<std::size_t>(type));
}

// Cases are filled by position, so a new field belongs at the end with a default, or every case
// below has to change.
struct Case {
    const char* name;
    // The "dbus" part of the device's scenario.
    std::string services;
    std::vector<VideoChannel> channels;
    std::vector<const char*> markers;
    EnumDeviceType expected;
    // Text that must occur somewhere in the captured output. A case that leaves it out checks only
    // the type.
    std::string line = {};
    // What else the device does.
    std::function<void()> arrange = [] {};
};

class DeviceTypeTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        // Several cases look for a logged line, so the level has to be lowered before Identify
        // runs.
        VXR::Log::s_PrintLevel = VXR::EnumLogLevel::Debug;
        MarkerFiles::Reset();
        VideoChannels::Reset();
    }
    void TearDown() override
    {
        // An injected error or a directory marker would otherwise still be set for later tests in
        // the same program.
        MarkerFiles::Reset();
        VideoChannels::Reset();
    }

    VXR::Testing::OutputCapture m_Capture;
};

TEST_P(DeviceTypeTest, Identifies)
{
    const Case& c = GetParam();
    // The services text is pasted in as a JSON value, so it must be a complete object by itself.
    VXR::Testing::ServicesRun services(R"({"dbus": )" + c.services + "}");
    ASSERT_TRUE(services.Ready()) << services.Errors();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", services.Address().c_str(), 1);
    VideoChannels::SetChannels(c.channels);
    for (const char* marker : c.markers) {
        MarkerFiles::SetRegularFile(marker);
    }
    // Runs after the channels and markers are set, so a case can override them, and before the bus
    // is opened.
    c.arrange();
    sdbus::Bus bus(sdbus::Bus::BusType::System);
    // Names are compared instead of enum values, so a failure prints readable text.
    EXPECT_STREQ(Name(DeviceType::Identify(bus)), Name(c.expected)) << c.name;
    const std::string log = m_Capture.Out() + m_Capture.Err();
    EXPECT_NE(log.find(c.line), std::string::npos) << c.name << ": " << log;
}

// The closing brace is left off on purpose: a case appends either "}" or further keys such as the
// stitching flag and then the brace.
const std::string kOneUnit = R"({"optics": [{"path": "/com/ovrin/Optics0"}], "channels": [{"number": 1, "type": "Source"}])";

// Several cases fix precedence by setting two signs at once: intercom wins over fisheye, fisheye
// over ptz, and two source channels or one optical unit over the radar marker. The case with two
// optical units lists four paths but expects a count of 2, so not every path that begins like a
// unit counts.
INSTANTIATE_TEST_SUITE_P(DeviceKinds, DeviceTypeTest,
    ::testing::Values(
        Case{"single optic", kOneUnit + "}", {Channel(1)}, {}, EnumDeviceType::CAMERA_SINGLE_OPTIC,
            "The number of optical channels is: '1'"},
        Case{"two source channels", R"({"optics": [], "channels": [{"number": 1, "type": "Source"}, {"number": 2, "type": "Source"}]})",
            {Channel(1), Channel(2)}, {kRadar}, EnumDeviceType::CAMERA_MULTI_DIRECTIONAL,
            "The number of source channels is: '2'"},
        Case{"two optical units", R"({"optics": [{"path": "/com/ovrin/Optics0"}, {"path": "/com/ovrin/Optics1"}, {"path": "/com/ovrin/Optics10"}, {"path": "/com/ovrin/Optics"}]})",
            {}, {}, EnumDeviceType::CAMERA_MULTI_DIRECTIONAL, "The number of optical channels is: '2'"},
        Case{"radar without optics", R"({"optics": []})", {}, {kRadar}, EnumDeviceType::RADAR},
        Case{"radar marker beside an optical unit", kOneUnit + "}", {Channel(1)}, {kRadar},
            EnumDeviceType::CAMERA_SINGLE_OPTIC},
        Case{"radar marker is a directory", R"({"optics": []})", {}, {}, EnumDeviceType::CAMERA_SINGLE_OPTIC, "",
            [] { MarkerFiles::SetDirectory(kRadar); }},
        Case{"intercom before fisheye", kOneUnit + "}", {Channel(1)}, {kIntercom, kFisheye}, EnumDeviceType::INTERCOM},
        Case{"fisheye", kOneUnit + "}", {Channel(1)}, {kFisheye, kPtz}, EnumDeviceType::CAMERA_FISHEYE},
        Case{"ptz", kOneUnit + "}", {Channel(1)}, {kPtz}, EnumDeviceType::CAMERA_PTZ},
        Case{"stitching name", kOneUnit + R"(, "stitching": true})", {Channel(1)}, {}, EnumDeviceType::CAMERA_STITCHING},
        Case{"a longer name is no stitching", kOneUnit + R"(, "names": ["com.ovrin.Stitching.Extra"]})", {Channel(1)}, {},
            EnumDeviceType::CAMERA_SINGLE_OPTIC},
        Case{"non-string type is no source", R"({"optics": [], "channels": [{"number": 1, "type": "Source"}, {"number": 2, "type": {"int32": 5}}]})",
            {Channel(1), Channel(2)}, {}, EnumDeviceType::CAMERA_SINGLE_OPTIC, "The number of source channels is: '1'"},
        Case{"disabled channel is not asked", R"({"optics": [], "channels": [{"number": 1, "type": "Source"}]})",
            {Channel(1), Channel(2, false)}, {}, EnumDeviceType::CAMERA_SINGLE_OPTIC,
            "The number of source channels is: '1'"},
        Case{"unreadable type", R"({"optics": [], "channels": [{"number": 1}]})", {Channel(1)}, {},
            EnumDeviceType::CAMERA_SINGLE_OPTIC, "Failed to get 'Type' property for path '/com/ovrin/Video1/Channel/1': "},
        Case{"no optics service", R"({"channels": []})", {}, {}, EnumDeviceType::CAMERA_SINGLE_OPTIC,
            "Failed to call GetManagedObjects: "},
        Case{"marker behind an unreadable directory", kOneUnit + "}", {Channel(1)}, {}, EnumDeviceType::UNKNOWN,
            "std::filesystem error: ", [] { MarkerFiles::SetError(kIntercom, EACCES); }},
        Case{"channel library fails", kOneUnit + "}", {Channel(1)}, {}, EnumDeviceType::CAMERA_SINGLE_OPTIC,
            "qmf_channel_get_all: no library",
            [] { VideoChannels::FailNext(SimDriver::VideoChannelCall::GetAll, "no library"); }}),
    [](const ::testing::TestParamInfo<Case>& param) {
        std::string name = param.param.name;
        for (char& c : name) {
            // Test names may hold only letters, digits and underscores, so "two source channels"
            // becomes two_source_channels. The cast matters because isalnum is undefined for
            // negative char values.
            c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
        }
        return name;
    });

} // namespace
