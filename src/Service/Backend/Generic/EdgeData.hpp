#pragma once

#include "VXR/Resolution.hpp"

#include <array>
#include <cstdint>

namespace VXR::ImagePipeline::Service {

// What a backend is told of an edge it serves: the two nodes' resolutions, and bytes that
// travel with them and that nothing here interprets.
struct EdgeData {
    Resolution src;
    Resolution dst;
    std::array<std::uint8_t, 10> extra{};

    friend bool operator==(const EdgeData&, const EdgeData&) = default;
};

} // namespace VXR::ImagePipeline::Service
