#include "Library/TransformerCrop.hpp"

#include <cmath>

namespace VXR::ImagePipeline::Library {

bool TransformerCrop::TransformCoordinate(
    const TransformTypeCrop& data, const Coordinate::Cartesian2D& point, Coordinate::Cartesian2D& result, std::uint8_t)
{
    // 1 is the right or bottom edge here, so the full size itself divides; one rounding for
    // offset + position × size, as every client computes it.
    result.x = std::fma(point.x, static_cast<double>(data.width), static_cast<double>(data.xOffset)) /
               static_cast<double>(data.fullWidth);
    result.y = std::fma(point.y, static_cast<double>(data.height), static_cast<double>(data.yOffset)) /
               static_cast<double>(data.fullHeight);
    return true;
}

} // namespace VXR::ImagePipeline::Library
