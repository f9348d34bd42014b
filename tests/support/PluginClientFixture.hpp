#pragma once

#include "support/SubscribedClient.hpp"

#include "VXR/PluginSystem/Service/PluginBase.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace VXR::Testing {

// A daemon host fixture that runs a plugin, with one client subscribed to it over a socket; the
// client goes before the plugin.
template <typename TFixture>
class PluginClientFixture : public TFixture {
protected:
    ~PluginClientFixture() override
    {
        m_Client.reset();
        Stop();
    }

    void RunPlugin(std::unique_ptr<PluginSystem::Service::PluginBase> plugin)
    {
        this->m_Host.SetPlugin(std::move(plugin));
        this->m_Host.SetUpPlugin();
    }

    void Connect()
    {
        m_Client = std::make_unique<SubscribedClient>(this->m_Host);
        EXPECT_TRUE(m_Client->Connected());
    }

    // Tears the plugin down and destroys it, when the host has one.
    void Stop()
    {
        if (this->OnCore([this] { return this->m_Host.GetPlugin() != nullptr; })) {
            this->m_Host.TearDownPlugin();
            this->m_Host.DestroyPlugin();
        }
    }

    std::unique_ptr<SubscribedClient> m_Client;
};

} // namespace VXR::Testing
