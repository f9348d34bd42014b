#pragma once

#include "Common/TransformTypeCrop.hpp"
#include "LibraryBase/TransformSystem/ICoordinateTransformer.hpp"

#include "VXR/Coordinate/Cartesian2D.hpp"

#include <span>
#include <vector>

namespace VXR::ImagePipeline::Library {

// Maps a normalised position in a crop window to a normalised position in the full image.
class TransformerCrop final
    : public TransformSystem::ICoordinateTransformer<TransformTypeCrop, Coordinate::Cartesian2D, Coordinate::Cartesian2D, 1> {
public:
    bool TransformCoordinate(const TransformTypeCrop& data, const Coordinate::Cartesian2D& point,
        Coordinate::Cartesian2D& result, std::uint8_t tableIndex) override;

    // The same per point; where the processor has the fused multiply-add instruction it is used
    // in place of the library call, which gives the same bits by definition.
    void TransformBatch(const TransformTypeCrop& data, std::span<const Coordinate::Cartesian2D> in,
        std::vector<Coordinate::Cartesian2D>& out);

    // Tests run each variant in turn: true forces the library call, false lets the processor decide.
    static void ForceBaselineForTesting(bool baseline);
};

} // namespace VXR::ImagePipeline::Library
