#pragma once

#include "Service/Backend/KORVEX8/Backend.hpp"

#include "support/CoreThread.hpp"
#include "support/OutputCapture.hpp"

#include "SimDriver/CameraDriver.hpp"
#include "SimDriver/Sleeps.hpp"

#include "VXR/PluginSystem/Service/PluginAPI.hpp"
#include "VXR/PluginSystem/Service/ServiceHost.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace VXR::Testing {

// A daemon host and a Backend on a fresh simulated camera. Log lines are captured at every
// level; backoff pauses are recorded instead of slept.
class DriverFixture : public ::testing::Test {
protected:
    using Backend = ImagePipeline::Service::Backend;

    DriverFixture()
    {
        SimDriver::CameraDriver::Reset();
        SimDriver::Sleeps::Record(true);
        Log::s_PrintLevel = EnumLogLevel::Debug;
    }

    template <typename TFunction>
    auto OnCore(TFunction&& function)
    {
        return m_Host.GetCore().Invoke(std::forward<TFunction>(function));
    }

    void Drain() { Testing::Drain(m_Host.GetCore()); }

    // Nothing of what the daemon sent the client still waits in its queue: all of it is in the
    // socket, or the client is gone.
    bool AllSent(Network::ConnectionID client)
    {
        return OnCore([&] {
            const auto connection = m_Host.GetConnectionManager().Find(client);
            return !connection || connection->GetQueuedBytes() == 0;
        });
    }

    ~DriverFixture() override
    {
        OnCore([this] { m_Backend.reset(); });
        SimDriver::Sleeps::Record(false);
    }

    Backend& MakeBackend(Backend::UpdateCallback callback = [](const Backend::UpdateDetails&) {})
    {
        OnCore([&] { m_Backend = std::make_unique<Backend>(m_Api, callback); });
        return *m_Backend;
    }

    static std::vector<std::byte> Bytes(std::size_t count, unsigned char fill = 0)
    {
        return std::vector<std::byte>(count, std::byte{fill});
    }

    OutputCapture m_Capture;
    PluginSystem::Service::ServiceHost m_Host;
    PluginSystem::Service::PluginAPI m_Api;
    std::unique_ptr<Backend> m_Backend;
};

inline bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace VXR::Testing
