#pragma once

#include "Common/TransformTypeMatrix.hpp"
#include "LibraryBase/TransformSystem/ICoordinateTransformer.hpp"

#include "VXR/Coordinate/Cartesian2D.hpp"

#include <span>
#include <vector>

namespace VXR::ImagePipeline::Library {

// Applies a 3x3 affine matrix: to pixel positions when all four sizes are given, else to the
// normalised point itself.
class TransformerMatrix final
    : public TransformSystem::ICoordinateTransformer<TransformTypeMatrix, Coordinate::Cartesian2D, Coordinate::Cartesian2D, 1> {
public:
    // Defined here, and always inlined, so that an executor's per-point path holds it whole.
    [[gnu::always_inline]] bool TransformCoordinate(const TransformTypeMatrix& data, const Coordinate::Cartesian2D& point,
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

    // The same per point, with the matrix and its sizes read and converted once per list: a
    // local copy cannot change under the stores, so nothing is reloaded in the loop.
    void TransformBatch(const TransformTypeMatrix& data, std::span<const Coordinate::Cartesian2D> in,
        std::vector<Coordinate::Cartesian2D>& out)
    {
        const TransformTypeMatrix matrix = data;
        // Room first, then each result written once: a resize would write every one twice.
        out.reserve(out.size() + in.size());
        if (matrix.srcWidth == 0 || matrix.srcHeight == 0 || matrix.dstWidth == 0 || matrix.dstHeight == 0) {
            for (const auto& point : in) {
                out.push_back(matrix * point);
            }
            return;
        }
        const double srcX = matrix.srcWidth - 1U;
        const double srcY = matrix.srcHeight - 1U;
        const double dstX = matrix.dstWidth - 1U;
        const double dstY = matrix.dstHeight - 1U;
        for (const auto& point : in) {
            const Coordinate::Cartesian2D mapped = matrix * Coordinate::Cartesian2D{point.x * srcX, point.y * srcY};
            out.push_back({mapped.x / dstX, mapped.y / dstY});
        }
    }
};

} // namespace VXR::ImagePipeline::Library
