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
    // Core context thread only, like Clear.
    template <typename TTransformType>
    void UnregisterTransformType();

    const HandlerMap& GetTransformTypeHandlers() const { return m_Handlers; }
    // Drops every handler, as a host does when it shuts down. Core context thread only: the
    // handlers detach their event listeners as they go.
    void Clear();
    EventSystem::EventManager& GetEventManager() { return m_EventManager; }

protected:
    static constexpr const char* kNotOnCoreThread =
        "TransformTypeManager: Function not called from the core context thread!";

    HandlerMap m_Handlers;
    EventSystem::EventManager& m_EventManager;
};

} // namespace VXR::TransformSystem
