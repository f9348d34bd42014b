#pragma once

#include "VXR/Export.hpp"

#include <datacache_api.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace VXR::ImagePipeline {

// The parameter block of the built-in transform library: four data-cache records, passed
// through untouched, with the image sizes and the direction to map in.
struct VXR_EXPORT TransformTypeBuiltin {
    datacache_api_rotation_type rotation{};
    datacache_api_eis_type eis{};
    datacache_api_bdc_type bdc{};
    datacache_api_affine_transform_type straightenImage{};
    std::uint32_t srcWidth = 0;
    std::uint32_t srcHeight = 0;
    std::uint32_t dstWidth = 0;
    std::uint32_t dstHeight = 0;
    // true: source to destination; false: destination to source.
    bool direction = false;
    std::uint8_t reserved[3] = {};

    // A record takes part only when its flag word says so: EIS with bit 0 set and bit 1 clear,
    // BDC and straighten image with bit 0 set. The EIS and BDC flag words are their first
    // words, the straighten-image flag word its last.
    bool UsesEIS() const { return (FlagWord(&eis, 0) & 3U) == 1U; }
    bool UsesBDC() const { return (FlagWord(&bdc, 0) & 1U) != 0; }
    bool UsesStraightenImage() const { return (FlagWord(&straightenImage, sizeof(straightenImage) - 4) & 1U) != 0; }

    // The direction arrives as a byte from another process: any value but 0 or 1 is no bool
    // and must not be read as one, so it is read as the byte it is.
    std::uint8_t DirectionByte() const
    {
        std::uint8_t byte = 0;
        std::memcpy(&byte, &direction, sizeof(byte));
        return byte;
    }
    bool IsWellFormed() const { return DirectionByte() <= 1U; }

private:
    static std::uint32_t FlagWord(const void* record, std::size_t offset)
    {
        std::uint32_t word = 0;
        std::memcpy(&word, static_cast<const std::byte*>(record) + offset, sizeof(word));
        return word;
    }
};

static_assert(sizeof(TransformTypeBuiltin) == 228);
static_assert(sizeof(bool) == 1);
static_assert(offsetof(TransformTypeBuiltin, rotation) == 0);
static_assert(offsetof(TransformTypeBuiltin, eis) == 20);
static_assert(offsetof(TransformTypeBuiltin, bdc) == 36);
static_assert(offsetof(TransformTypeBuiltin, straightenImage) == 180);
static_assert(offsetof(TransformTypeBuiltin, straightenImage) + sizeof(datacache_api_affine_transform_type) - 4 == 204);
static_assert(offsetof(TransformTypeBuiltin, srcWidth) == 208);
static_assert(offsetof(TransformTypeBuiltin, srcHeight) == 212);
static_assert(offsetof(TransformTypeBuiltin, dstWidth) == 216);
static_assert(offsetof(TransformTypeBuiltin, dstHeight) == 220);
static_assert(offsetof(TransformTypeBuiltin, direction) == 224);
static_assert(std::is_trivially_copyable_v<TransformTypeBuiltin>);

} // namespace VXR::ImagePipeline
