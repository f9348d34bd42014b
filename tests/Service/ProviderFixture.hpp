#pragma once

#include "support/ServiceHostFixture.hpp"

#include "Common/Event/DataRegistered.hpp"
#include "Common/EventSystem/EventManagerTemplates.hpp"
#include "Common/EventSystem/IEventListener.hpp"

#include "SimDriver/DataCacheDriver.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace VXR::Testing {

// A daemon host whose timers run a thousand times as fast and record what they were asked
// for, the simulated data-cache driver, and a count of the records published per edge.
class ProviderFixture : public ServiceHostFixture {
protected:
    using Milliseconds = std::chrono::milliseconds;

    ProviderFixture()
    {
        SimDriver::DataCacheDriver::Reset();
        OnCore([this] {
            auto& timers = *m_Host.GetTimerSettings();
            timers.scale = 1e-3;
            timers.record = true;
            m_Host.GetEventManager().AddEventListener<Event::Transform::DataRegistered>(&m_Counter);
        });
    }

    ~ProviderFixture() override
    {
        m_StopReading = true;
        if (m_Reader.joinable()) {
            m_Reader.join();
        }
        OnCore([this] { m_Host.GetEventManager().RemoveEventListener<Event::Transform::DataRegistered>(&m_Counter); });
        SimDriver::DataCacheDriver::Reset();
    }

    // Core context thread.
    std::size_t Published(const GraphSystem::EdgeID& edge) { return OnCore([&] { return m_Counter.published[edge]; }); }

    std::vector<Milliseconds> TimerRequests()
    {
        return OnCore([this] {
            std::vector<Milliseconds> requests;
            for (const auto& request : m_Host.GetTimerSettings()->requests) {
                requests.push_back(std::chrono::duration_cast<Milliseconds>(request));
            }
            return requests;
        });
    }

    void Settle() { Drain(m_Host.GetCore()); }

    // A client connection subscribed to the edges at the host, so publications reach a store;
    // it reads everything, so large records never stall the host's writes.
    void Listen(const std::vector<GraphSystem::EdgeID>& edges)
    {
        const auto connection = Connect(m_Peer);
        for (const auto& edge : edges) {
            Subscribe(connection, edge);
        }
        m_Reader = std::thread([this] {
            while (!m_StopReading) {
                m_Peer.Read(Milliseconds(20));
            }
        });
    }

    // Lets the core thread run until the condition holds; false after ten seconds.
    bool WaitFor(const std::function<bool()>& condition)
    {
        for (int i = 0; i < 10000; ++i) {
            Drain(m_Host.GetCore());
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(Milliseconds(1));
        }
        return false;
    }

    std::size_t Lines(const std::string& text) const
    {
        const std::string all = m_Capture.Out() + m_Capture.Err();
        std::size_t count = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) {
            ++count;
        }
        return count;
    }

    // The retry schedule of both providers: at once, then doubling from 200 ms up to 5 s, 13 attempts.
    static std::vector<Milliseconds> FullRetrySchedule()
    {
        std::vector<Milliseconds> schedule{Milliseconds(0), Milliseconds(200), Milliseconds(400), Milliseconds(800),
            Milliseconds(1600), Milliseconds(3200)};
        schedule.resize(13, Milliseconds(5000));
        return schedule;
    }

    // A member rather than the fixture itself: the core thread may still report to it while a
    // derived test's destructor runs.
    struct PublishedCounter final : EventSystem::IEventListener<Event::Transform::DataRegistered> {
        void OnEvent(const Event::Transform::DataRegistered& event) override { ++published[event.edge]; }
        std::unordered_map<GraphSystem::EdgeID, std::size_t> published;
    };
    PublishedCounter m_Counter;
    RawPeer m_Peer;
    std::atomic<bool> m_StopReading{false};
    std::thread m_Reader;
};

} // namespace VXR::Testing
