#pragma once

#include "Common/Event/DataRegistered.hpp"
#include "Common/EventSystem/IEventListener.hpp"

#include "VXR/GraphSystem/EdgeID.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <unordered_map>

namespace VXR::Testing {

// Counts the records a host stores per edge; listens on its core thread, read from any other.
class Arrivals final : public EventSystem::IEventListener<Event::Transform::DataRegistered> {
public:
    void OnEvent(const Event::Transform::DataRegistered& event) override
    {
        {
            const std::lock_guard lock(m_Mutex);
            ++m_Counts[event.edge];
        }
        m_Changed.notify_all();
    }

    std::size_t Count(const GraphSystem::EdgeID& edge)
    {
        const std::lock_guard lock(m_Mutex);
        return m_Counts[edge];
    }

    // False when the edge has not got past the count within ten seconds.
    bool WaitBeyond(const GraphSystem::EdgeID& edge, std::size_t count)
    {
        std::unique_lock lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_Counts[edge] > count; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::unordered_map<GraphSystem::EdgeID, std::size_t> m_Counts;
};

} // namespace VXR::Testing
