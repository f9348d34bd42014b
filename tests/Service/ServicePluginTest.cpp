/*
 * Runs the service plugin inside a daemon host against a simulated camera and simulated D-Bus
 * services, and checks what it registers for each kind of device. A test starts the services
 * first, because that also exports the bus address, then sets the plugin up and looks at the
 * transform types, the log and the open camera descriptors. An unsupported device must leave the
 * plugin loaded but without any type. The last test creates the plugin through the library's entry
 * function instead.
 */
#include "Service/Plugin/Plugin.hpp"

#include "support/DeviceServices.hpp"
#include "support/PluginEntry.hpp"
#include "support/RotationCamera.hpp"
#include "support/ServiceHostFixture.hpp"

#include "SimDriver/CameraDriver.hpp"
#include "SimDriver/MarkerFiles.hpp"

#include "VXR/PluginSystem/PluginClassRegister.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

using SimDriver::CameraDriver;
using VXR::ImagePipeline::Service::Plugin;

// A daemon host on a simulated single-optic camera with one rotation step, on a private bus.
class ServicePluginTest : public VXR::Testing::ServiceHostFixture {
protected:
    ServicePluginTest() { VXR::Testing::SimulateRotationCamera(); }

    // The plugin is destroyed in the body, before the members go, so the services' bus is still
    // there while the plugin lets go of it.
    ~ServicePluginTest() override
    {
        m_Host.DestroyPlugin();
        SimDriver::MarkerFiles::Reset();
    }

    // The device's services from the "dbus" part of a scenario; false when they did not start.
    bool StartServices(const std::string& services)
    {
        // The new run is created before the assignment destroys the previous one.
        m_Services = std::make_unique<VXR::Testing::ServicesRun>(R"({"dbus": )" + services + "}");
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_Services->Address().c_str(), 1);
        return m_Services->Ready();
    }

    // With its parameter this does not override the SetUp() of GoogleTest. It runs only when a
    // test calls it, which leaves time to arrange the device beforehand.
    void SetUp(std::unique_ptr<Plugin> plugin = std::make_unique<Plugin>())
    {
        m_Host.SetPlugin(std::move(plugin));
        m_Host.SetUpPlugin();
    }

    std::size_t TypeCount()
    {
        return OnCore([&] { return m_Host.GetTransformTypeManager().GetTransformTypeHandlers().size(); });
    }

    // Gives the text of the exception an edge event raises, or an empty string when there is none.
    // An idle plugin is expected to answer such an event with an assertion.
    std::string EdgeEventFailure()
    {
        try {
            OnCore([&] { m_Host.GetPlugin()->OnEdgeSubscribed({}); });
        } catch (const VXR::Exception::Base& e) {
            return e.what();
        }
        return "";
    }

    std::unique_ptr<VXR::Testing::ServicesRun> m_Services;
};

const std::string kSingleOptic = R"({"optics": [{"path": "/com/ovrin/Optics0"}], "channels": []})";

TEST_F(ServicePluginTest, DevicesWithoutAnImplementationLeaveThePluginIdle)
{
    struct Case {
        const char* name;
        std::string services;
        std::function<void()> arrange;
        std::string line;
    };
    const Case cases[] = {
        {"no system bus", "", [] { ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1); },
            "Failed to connect to system D-Bus: "},
        {"unknown device", kSingleOptic, [] { SimDriver::MarkerFiles::SetError("/usr/bin/portavox", EACCES); },
            "Skipping plugin due to UNKNOWN device type!"},
        {"multi-directional camera",
            R"({"optics": [{"path": "/com/ovrin/Optics0"}, {"path": "/com/ovrin/Optics1"}]})", [] {},
            "Plugin is currently not supported on KV8 multi-directional cameras!"},
    };
    for (const auto& c : cases) {
        m_Capture.Clear();
        if (!c.services.empty()) {
            ASSERT_TRUE(StartServices(c.services)) << c.name;
        }
        // Comes after the services were started, as that sets the bus address which the first case
        // points elsewhere, and before the set-up, which has to meet the arranged state.
        c.arrange();
        SetUp();
        const std::string log = m_Capture.Out() + m_Capture.Err();
        EXPECT_NE(log.find(c.line), std::string::npos) << c.name << ": " << log;
        EXPECT_EQ(TypeCount(), 0U) << c.name;
        EXPECT_EQ(EdgeEventFailure(), "ASSERT: VXR::ImagePipeline::Service::Plugin::OnEdgeSubscribed") << c.name;
        // Each round ends without a plugin and without marker errors. Otherwise the EACCES of the
        // second case would still be in force in the third.
        m_Host.TearDownPlugin();
        m_Host.DestroyPlugin();
        SimDriver::MarkerFiles::Reset();
    }
}

TEST_F(ServicePluginTest, SingleOpticCameraIsServedAndASecondSetUpStartsAfresh)
{
    ASSERT_TRUE(StartServices(kSingleOptic));
    SetUp();
    EXPECT_NE(m_Capture.Out().find("Device type 'CAMERA_SINGLE_OPTIC' detected"), std::string::npos);
    EXPECT_EQ(TypeCount(), 7U);
    EXPECT_FALSE(OnCore([&] { return m_Host.GetGraph().GetEdges().empty(); }));

    // Without a tear-down between: the first implementation goes before its bus does.
    m_Host.SetUpPlugin();
    // Seven again and not fourteen: the types of the first set-up were removed before the second
    // added its own. The single open descriptor below shows the same for the camera.
    EXPECT_EQ(TypeCount(), 7U);
    EXPECT_EQ(CameraDriver::OpenDescriptors(), 1U);

    m_Host.TearDownPlugin();
    EXPECT_EQ(TypeCount(), 0U);
    EXPECT_EQ(CameraDriver::OpenDescriptors(), 0U);
    EXPECT_TRUE(CameraDriver::Faults().empty());
}

TEST(ServicePluginEntryTest, RegisteringReplacesTheFactory)
{
    VXR::PluginSystem::Service::ServiceHost host;
    auto plugin = VXR::Testing::CreateThroughEntry(PLUGIN_LIBRARY, "RegisterServicePluginType", host.GetCore());
    ASSERT_NE(plugin, nullptr);
    // A null result here means that the factory of EarlierPlugin is no longer the one in use.
    EXPECT_EQ(dynamic_cast<VXR::Testing::EarlierPlugin*>(plugin.get()), nullptr);
    EXPECT_NE(dynamic_cast<VXR::PluginSystem::Service::PluginBase*>(plugin.get()), nullptr) << "the service plugin";
    // The plugin is destroyed through the core's Invoke, while the host it was created for still
    // exists.
    host.GetCore().Invoke([&] { plugin.reset(); });
}

} // namespace
