#pragma once

// The event manager's member templates, compiled into whoever fires or listens.

#include "Common/Assert.hpp"
#include "Common/EventSystem/EventTypeHandler.hpp"
#include "Common/EventSystem/IEventListener.hpp"

#include "VXR/EventSystem/EventManager.hpp"

#include <memory>

namespace VXR::EventSystem {

template <typename TEvent>
EventTypeHandler<TEvent>* EventManager::GetEventTypeHandler(bool create)
{
    VXR::Assert(IsCoreContextThread(), "EventManager: Function not called from the core context thread!");
    const std::uint64_t id = EventTypeHandler<TEvent>::GetEventTypeID();
    EventTypeHandlerBase* stored = FindEventTypeHandler(id);
    if (stored == nullptr) {
        if (!create) {
            return nullptr;
        }
        // Should an entry exist by now, it stays and the new handler is dropped.
        stored = m_Handlers.try_emplace(id, std::make_unique<EventTypeHandler<TEvent>>()).first->second.get();
    }
    auto* handler = dynamic_cast<EventTypeHandler<TEvent>*>(stored);
    VXR::Assert(handler != nullptr, [] {
        return "Failed to cast event handler base to event type handler: 'EventTypeHandler<" +
               EventTypeHandler<TEvent>::GetEventTypeName() + ">'";
    });
    return handler;
}

template <typename TEvent>
void EventManager::AddEventListener(IEventListener<TEvent>* listener)
{
    GetEventTypeHandler<TEvent>(true)->AddListener(listener);
}

template <typename TEvent>
void EventManager::RemoveEventListener(IEventListener<TEvent>* listener)
{
    if (auto* handler = GetEventTypeHandler<TEvent>(false)) {
        handler->RemoveListener(listener);
    }
}

} // namespace VXR::EventSystem
