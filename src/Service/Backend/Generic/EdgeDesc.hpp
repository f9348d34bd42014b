#pragma once

#include "VXR/GraphSystem/NodeID.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace VXR::ImagePipeline::Service {

// An edge a backend is asked to serve, by its two nodes.
struct EdgeDesc {
    GraphSystem::NodeID src;
    GraphSystem::NodeID dst;

    friend bool operator==(const EdgeDesc&, const EdgeDesc&) = default;
};

struct EdgeDescHash {
    std::size_t operator()(const EdgeDesc& desc) const noexcept
    {
        // Boost's 64-bit hash_combine step, so the value is the same on every platform.
        const auto mix = [](std::uint64_t x) {
            x ^= x >> 32;
            x *= 0xe9846af9b1a615dULL;
            x ^= x >> 32;
            x *= 0xe9846af9b1a615dULL;
            x ^= x >> 28;
            return x;
        };
        std::uint64_t seed = 0;
        for (const auto& node : {desc.src, desc.dst}) {
            const std::uint64_t h = std::hash<GraphSystem::NodeID>{}(node);
            seed = mix(seed + 0x9e3779b9ULL + h);
        }
        return static_cast<std::size_t>(seed);
    }
};

} // namespace VXR::ImagePipeline::Service

template <>
struct std::hash<VXR::ImagePipeline::Service::EdgeDesc> : VXR::ImagePipeline::Service::EdgeDescHash {};
