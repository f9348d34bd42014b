#pragma once

#include "VXR/Export.hpp"
#include "VXR/GraphSystem/EdgeID.hpp"

namespace VXR::Event {

// Fired by the host when an edge is unsubscribed.
struct VXR_EXPORT EdgeUnsubscribed {
    GraphSystem::EdgeID edge;
};

} // namespace VXR::Event
