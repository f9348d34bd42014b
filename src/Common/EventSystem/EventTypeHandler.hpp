#pragma once

#include "Common/Assert.hpp"
#include "Common/EventSystem/IEventListener.hpp"

#include "VXR/Core/TypeIdentity.hpp"
#include "VXR/EventSystem/EventTypeHandlerBase.hpp"
#include "VXR/Export.hpp"

#include <algorithm>
#include <cstdint>
#include <list>
#include <string>

namespace VXR::EventSystem {

// The listeners of one event type, called in the order they were added.
template <typename TEvent>
class VXR_EXPORT EventTypeHandler final : public EventTypeHandlerBase {
public:
    static std::uint64_t GetEventTypeID() { return Core::TypeHash<TEvent>(); }
    static const std::string& GetEventTypeName() { return Core::TypeName<TEvent>(); }

    void AddListener(IEventListener<TEvent>* listener)
    {
        if (std::find(m_Listeners.begin(), m_Listeners.end(), listener) != m_Listeners.end()) {
            return;
        }
        m_Listeners.push_back(listener);
        // Added during a firing: called by it, after the listeners already pending.
        if (m_Firing) {
            m_Pending.push_back(listener);
        }
    }

    void RemoveListener(IEventListener<TEvent>* listener)
    {
        const auto it = std::find(m_Listeners.begin(), m_Listeners.end(), listener);
        if (it == m_Listeners.end()) {
            return;
        }
        m_Listeners.erase(it);
        if (m_Firing) {
            m_Pending.remove(listener);
        }
    }

    void FireEvent(const TEvent& event)
    {
        VXR::Assert(!m_Firing,
            [] { return "The event: '" + GetEventTypeName() + "' was fired from within a handler of the same type!"; });
        // A listener's exception must not leave the type marked as firing for good.
        struct FiringMark {
            EventTypeHandler& handler;
            ~FiringMark()
            {
                handler.m_Pending.clear();
                handler.m_Firing = false;
            }
        };
        const FiringMark mark{*this};
        m_Firing = true;
        m_Pending = m_Listeners;
        while (!m_Pending.empty()) {
            IEventListener<TEvent>* listener = m_Pending.front();
            m_Pending.pop_front();
            listener->OnEvent(event);
        }
    }

    bool IsFiring() const { return m_Firing; }
    std::size_t GetListenerCount() const { return m_Listeners.size(); }

private:
    std::list<IEventListener<TEvent>*> m_Listeners;
    std::list<IEventListener<TEvent>*> m_Pending;
    bool m_Firing = false;
};

} // namespace VXR::EventSystem
