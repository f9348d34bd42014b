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
    bool TransformCoordinate(const TransformTypeMatrix& data, const Coordinate::Cartesian2D& point,
        Coordinate::Cartesian2D& result, std::uint8_t tableIndex) override;
};

} // namespace VXR::ImagePipeline::Library
