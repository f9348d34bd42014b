#pragma once

#include "Common/TransformTypeMatrix.hpp"
#include "LibraryBase/TransformSystem/ICoordinateTransformer.hpp"

#include "VXR/Coordinate/Cartesian2D.hpp"

namespace VXR::ImagePipeline::Library {

// Applies a 3x3 affine matrix: to pixel positions when all four sizes are given, else to the
// normalised point itself.
class TransformerMatrix final
    : public TransformSystem::ICoordinateTransformer<TransformTypeMatrix, Coordinate::Cartesian2D, Coordinate::Cartesian2D, 1> {
public:
    // Defined here so that an executor's per-point loop can inline it.
    bool TransformCoordinate(const TransformTypeMatrix& data, const Coordinate::Cartesian2D& point,
        Coordinate::Cartesian2D& result, std::uint8_t /*tableIndex*/) override
    {
        if (data.srcWidth == 0 || data.srcHeight == 0 || data.dstWidth == 0 || data.dstHeight == 0) {
            result = data * point;
            return true;
        }
        // 0 is the first and 1 the last pixel, hence size minus one.
        const Coordinate::Cartesian2D pixel{point.x * (data.srcWidth - 1U), point.y * (data.srcHeight - 1U)};
        const Coordinate::Cartesian2D mapped = data * pixel;
        result = {mapped.x / (data.dstWidth - 1U), mapped.y / (data.dstHeight - 1U)};
        return true;
    }
};

} // namespace VXR::ImagePipeline::Library
