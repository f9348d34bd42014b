#pragma once

namespace VXR::TransformSystem {

// The transform type of an edge that changes nothing; no data is published for it.
struct TransformTypePassThrough {};

} // namespace VXR::TransformSystem
