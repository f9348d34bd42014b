/*
 * Describes a crop as a plain record of two signed 16-bit offsets and four unsigned 32-bit sizes,
 * with its byte layout checked at compile time.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace VXR::ImagePipeline {

// A crop window inside a full image, in full-image pixels.
struct TransformTypeCrop {
    std::int16_t xOffset = 0;
    std::int16_t yOffset = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fullWidth = 0;
    std::uint32_t fullHeight = 0;
};

// The two offsets fill 4 bytes together, so no padding is needed: 2 + 2 + 4 × 4 = 20.
static_assert(sizeof(TransformTypeCrop) == 20);
static_assert(offsetof(TransformTypeCrop, xOffset) == 0);
static_assert(offsetof(TransformTypeCrop, yOffset) == 2);
static_assert(offsetof(TransformTypeCrop, width) == 4);
static_assert(offsetof(TransformTypeCrop, height) == 8);
static_assert(offsetof(TransformTypeCrop, fullWidth) == 12);
static_assert(offsetof(TransformTypeCrop, fullHeight) == 16);
static_assert(std::is_trivially_copyable_v<TransformTypeCrop>);

} // namespace VXR::ImagePipeline
