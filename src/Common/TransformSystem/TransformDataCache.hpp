#pragma once

#include "Common/Event/EdgeUnsubscribed.hpp"
#include "Common/EventSystem/EventManagerTemplates.hpp"
#include "Common/EventSystem/IEventListener.hpp"
#include "Common/Log/Log.hpp"

#include "VXR/EventSystem/EventManager.hpp"
#include "VXR/GraphSystem/EdgeID.hpp"

#include <exception>
#include <memory>
#include <unordered_map>

namespace VXR::TransformSystem {

// The newest transform data record of each edge. A stored record is never changed: a newer one
// replaces it, so whoever holds the earlier one keeps a consistent record.
template <typename T>
class TransformDataCache : private EventSystem::IEventListener<Event::EdgeUnsubscribed> {
public:
    using Record = std::shared_ptr<const T>;

    explicit TransformDataCache(EventSystem::EventManager& events) : m_EventManager(events)
    {
        m_EventManager.AddEventListener<Event::EdgeUnsubscribed>(this);
    }

    ~TransformDataCache() override
    {
        try {
            m_EventManager.RemoveEventListener<Event::EdgeUnsubscribed>(this);
        } catch (const std::exception& e) {
            Log(EnumLogLevel::Error) << "Failed to detach transform data cache: " << e.what() << std::endl;
        }
    }

    TransformDataCache(const TransformDataCache&) = delete;
    TransformDataCache& operator=(const TransformDataCache&) = delete;

    // Empty when the edge has no record.
    Record GetTransformData(const GraphSystem::EdgeID& edge) const
    {
        const auto it = m_Records.find(edge);
        return it == m_Records.end() ? nullptr : it->second;
    }

    void SetTransformData(const GraphSystem::EdgeID& edge, Record record) { m_Records[edge] = std::move(record); }

    // An entry that holds no record is no data.
    bool HasData(const GraphSystem::EdgeID& edge) const
    {
        const auto it = m_Records.find(edge);
        return it != m_Records.end() && it->second != nullptr;
    }

private:
    void OnEvent(const Event::EdgeUnsubscribed& event) override { m_Records.erase(event.edge); }

    std::unordered_map<GraphSystem::EdgeID, Record> m_Records;
    EventSystem::EventManager& m_EventManager;
};

} // namespace VXR::TransformSystem
