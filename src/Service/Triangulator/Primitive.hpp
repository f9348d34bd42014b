#pragma once

#include "Common/Point.hpp"

#include <algorithm>
#include <cstdint>

namespace VXR::ImagePipeline::Service {

// One triangle of a forward table: its bounding box in destination pixels and its corners'
// indices in the forward table, in corner order A, B, C.
struct Primitive {
    float minX = 0.0F;
    float minY = 0.0F;
    float maxX = 0.0F;
    float maxY = 0.0F;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::uint32_t c = 0;

    Primitive() = default;

    Primitive(const Point& A, const Point& B, const Point& C, std::uint32_t indexA, std::uint32_t indexB,
        std::uint32_t indexC)
        : minX(std::min({A.x, B.x, C.x})), minY(std::min({A.y, B.y, C.y})), maxX(std::max({A.x, B.x, C.x})),
          maxY(std::max({A.y, B.y, C.y})), a(indexA), b(indexB), c(indexC)
    {}
};

} // namespace VXR::ImagePipeline::Service
