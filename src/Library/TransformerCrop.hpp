#pragma once

#include "Common/TransformTypeCrop.hpp"
#include "LibraryBase/TransformSystem/ICoordinateTransformer.hpp"

#include "VXR/Coordinate/Cartesian2D.hpp"

namespace VXR::ImagePipeline::Library {

// Maps a normalised position in a crop window to a normalised position in the full image.
class TransformerCrop final
    : public TransformSystem::ICoordinateTransformer<TransformTypeCrop, Coordinate::Cartesian2D, Coordinate::Cartesian2D, 1> {
public:
    bool TransformCoordinate(const TransformTypeCrop& data, const Coordinate::Cartesian2D& point,
        Coordinate::Cartesian2D& result, std::uint8_t tableIndex) override;
};

} // namespace VXR::ImagePipeline::Library
