#pragma once

#include "Common/TransformSystem/Timestamp.hpp"

#include "VXR/Export.hpp"
#include "VXR/GraphSystem/EdgeID.hpp"

namespace VXR::Event::Transform {

// New transform data of an edge has been stored.
struct VXR_EXPORT DataRegistered {
    GraphSystem::EdgeID edge;
    TransformSystem::Timestamp timestamp = 0;
};

} // namespace VXR::Event::Transform
