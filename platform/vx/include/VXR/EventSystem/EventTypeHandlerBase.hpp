#pragma once

#include "VXR/Export.hpp"

namespace VXR::EventSystem {

// What the event manager stores per event type; the handler template derives from it.
class VXR_EXPORT EventTypeHandlerBase {
public:
    EventTypeHandlerBase() = default;
    EventTypeHandlerBase(const EventTypeHandlerBase&) = delete;
    EventTypeHandlerBase& operator=(const EventTypeHandlerBase&) = delete;
    virtual ~EventTypeHandlerBase();
};

} // namespace VXR::EventSystem
