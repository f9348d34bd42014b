/*
 * Finds event type handlers by id; the result is null for an unknown id and otherwise remains
 * owned by the map.
 */
#include "VXR/EventSystem/EventManager.hpp"

namespace VXR::EventSystem {

EventTypeHandlerBase::~EventTypeHandlerBase() = default;

EventTypeHandlerBase* EventManager::FindEventTypeHandler(std::uint64_t eventTypeID) const
{
    const auto it = m_Handlers.find(eventTypeID);
    return it == m_Handlers.end() ? nullptr : it->second.get();
}

} // namespace VXR::EventSystem
