#pragma once

#include <cstddef>

namespace VXR::ImagePipeline {

// One transform table entry: a destination position in pixels. A negative x (or NaN) marks a
// grid point that has no image.
struct Point {
    float x = 0.0F;
    float y = 0.0F;

    bool IsValid() const { return x >= 0.0F; }
};

static_assert(sizeof(Point) == 8);
static_assert(offsetof(Point, x) == 0);
static_assert(offsetof(Point, y) == 4);

} // namespace VXR::ImagePipeline
