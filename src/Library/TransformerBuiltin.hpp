#pragma once

#include "Common/TransformTypeBuiltin.hpp"
#include "LibraryBase/TransformSystem/ICoordinateTransformer.hpp"

#include "VXR/Coordinate/Cartesian2D.hpp"

namespace VXR::ImagePipeline::Library {

// Hands the point to the built-in transform library (rotation, stabilisation, BDC correction,
// straightening) in the direction the data names.
class TransformerBuiltin final : public TransformSystem::ICoordinateTransformer<TransformTypeBuiltin,
                                     Coordinate::Cartesian2D, Coordinate::Cartesian2D, 1> {
public:
    bool TransformCoordinate(const TransformTypeBuiltin& data, const Coordinate::Cartesian2D& point,
        Coordinate::Cartesian2D& result, std::uint8_t tableIndex) override;
};

} // namespace VXR::ImagePipeline::Library
