#pragma once

#include "VXR/TransformSystem/TransformerExecutorBase.hpp"

#include <cstdint>

namespace VXR::TransformSystem {

// A step of a chain that can take a single point straight from the step before it, with no
// lists in between. Executors of other plugins lack it; a chain falls back to lists there.
class ChainStep {
public:
    using Executers = TransformerExecutorBase::Executers;

    // point is one of this step's source coordinates; out as for TransformCoordinates.
    virtual bool TransformPoint(const Executers& chain, std::uint32_t position, const void* point, void* out) = 0;

protected:
    ChainStep() = default;
    ChainStep(const ChainStep&) = default;
    ChainStep& operator=(const ChainStep&) = default;
    ~ChainStep() = default;
};

} // namespace VXR::TransformSystem
