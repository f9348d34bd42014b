#pragma once

#include "VXR/EventSystem/EventManager.hpp"
#include "VXR/Export.hpp"
#include "VXR/TransformSystem/ITransformTypeHandler.hpp"

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace VXR::TransformSystem {

// The registered transform types of one role, each with its handler.
class VXR_EXPORT TransformTypeManagerBase {
public:
    using HandlerMap = std::unordered_map<std::uint64_t, std::shared_ptr<ITransformTypeHandler>>;

    explicit TransformTypeManagerBase(EventSystem::EventManager& events) : m_EventManager(events) {}
    TransformTypeManagerBase(const TransformTypeManagerBase&) = delete;
    TransformTypeManagerBase& operator=(const TransformTypeManagerBase&) = delete;
    virtual ~TransformTypeManagerBase();

    // Defined with the registry templates (Common/TransformSystem/TransformTypeManagerBase.hpp).
    template <typename TTransformHandler, typename... TArgs>
    void RegisterTransformTypeBase(TArgs&... args);
    template <typename TTransformType>
    void UnregisterTransformType();

    const HandlerMap& GetTransformTypeHandlers() const { return m_Handlers; }
    // Drops every handler, as a host does when it shuts down (on the core context thread).
    void Clear() { m_Handlers.clear(); }
    EventSystem::EventManager& GetEventManager() { return m_EventManager; }

protected:
    HandlerMap m_Handlers;
    EventSystem::EventManager& m_EventManager;
};

} // namespace VXR::TransformSystem
