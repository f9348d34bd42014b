#pragma once

#include "VXR/Core/CoreContextProvider.hpp"
#include "VXR/EventSystem/EventTypeHandlerBase.hpp"
#include "VXR/Export.hpp"

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace VXR::EventSystem {

template <typename TEvent>
class IEventListener;
template <typename TEvent>
class EventTypeHandler;

// One event type handler per event type, for the life of the manager. Core context thread only.
class VXR_EXPORT EventManager {
public:
    explicit EventManager(Core::CoreContextProvider& core) : m_Core(core) {}
    EventManager(const EventManager&) = delete;
    EventManager& operator=(const EventManager&) = delete;

    // The stored handler, or null.
    EventTypeHandlerBase* FindEventTypeHandler(std::uint64_t eventTypeID) const;

    bool IsCoreContextThread() const { return m_Core.IsCoreContextThread(); }

    // Defined with the event dispatch templates (Common/EventSystem/EventManagerTemplates.hpp).
    template <typename TEvent>
    EventTypeHandler<TEvent>* GetEventTypeHandler(bool create);
    template <typename TEvent>
    void AddEventListener(IEventListener<TEvent>* listener);
    template <typename TEvent>
    void RemoveEventListener(IEventListener<TEvent>* listener);

private:
    Core::CoreContextProvider& m_Core;
    std::unordered_map<unsigned long, std::unique_ptr<EventTypeHandlerBase>> m_Handlers;
};

} // namespace VXR::EventSystem
