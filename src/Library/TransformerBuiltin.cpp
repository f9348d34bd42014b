/*
 * Scales a normalised point to source pixels, lets the built-in transform library map it, and
 * divides by the destination's last pixel index to normalise it again. A record that is not well
 * formed is refused before any of its sections is handed over, and the result is then left
 * untouched.
 */
#include "Library/TransformerBuiltin.hpp"

#include "Common/Log/Log.hpp"

#include <builtin_transform.h>

#include <cstdint>

namespace VXR::ImagePipeline::Library {

bool TransformerBuiltin::TransformCoordinate(
    const TransformTypeBuiltin& data, const Coordinate::Cartesian2D& point, Coordinate::Cartesian2D& result, std::uint8_t)
{
    const std::uint8_t direction = data.DirectionByte();
    if (!data.IsWellFormed()) {
        Log(EnumLogLevel::Error) << "Refused built-in transform data whose direction byte is " << unsigned{direction}
                                 << ", neither 0 nor 1" << std::endl;
        return false;
    }
    // Sections the record does not use go in as null pointers. The others point into data itself,
    // which must stay alive through the call.
    const builtin_transform_data records{
        &data.rotation,
        data.UsesEIS() ? &data.eis : nullptr,
        data.UsesBDC() ? &data.bdc : nullptr,
        data.UsesStraightenImage() ? &data.straightenImage : nullptr,
    };
    // 0 is the first and 1 the last pixel, hence size minus one.
    const auto x = static_cast<float>(static_cast<double>(data.srcWidth - 1U) * point.x);
    const auto y = static_cast<float>(static_cast<double>(data.srcHeight - 1U) * point.y);
    float xOut = 0.0F;
    float yOut = 0.0F;
    if (direction == 1U) {
        builtin_transform_src_to_dst(&records, &xOut, &yOut, x, y);
    } else {
        builtin_transform_dst_to_src(&records, &xOut, &yOut, x, y);
    }
    // xOut is in destination pixels: with dstWidth 1921, an xOut of 960 gives 960 / 1920 = 0.5.
    // The division is made in float and only its quotient is widened.
    result.x = static_cast<double>(xOut / static_cast<float>(data.dstWidth - 1U));
    result.y = static_cast<double>(yOut / static_cast<float>(data.dstHeight - 1U));
    return true;
}

} // namespace VXR::ImagePipeline::Library
