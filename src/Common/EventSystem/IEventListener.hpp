#pragma once

#include "VXR/Export.hpp"

namespace VXR::EventSystem {

// Listeners attach in their constructors and detach in their destructors; the dispatch never
// owns them.
template <typename TEvent>
class VXR_EXPORT IEventListener {
public:
    virtual ~IEventListener() = default;
    virtual void OnEvent(const TEvent& event) = 0;
};

} // namespace VXR::EventSystem
