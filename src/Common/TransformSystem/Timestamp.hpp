#pragma once

#include <cstdint>

namespace VXR::TransformSystem {

// The publisher's timestamp of a transform data record.
using Timestamp = std::int32_t;

} // namespace VXR::TransformSystem
