#pragma once

#include "Common/Log/Log.hpp"
#include "Common/TransformTypeTable.hpp"
#include "LibraryBase/TransformSystem/ICoordinateTransformer.hpp"

#include "VXR/Coordinate/Cartesian2D.hpp"

#include <string_view>

namespace VXR::ImagePipeline::Library {

// Several tables: no point is mapped; each call leaves a debug line with the class's name.
template <typename TTable, typename TName>
class TransformerTableMulti : public TransformSystem::ICoordinateTransformer<TTable, Coordinate::Cartesian2D,
                                  Coordinate::Cartesian2D, TTable::kTableCount> {
public:
    bool TransformCoordinate(const TTable& /*data*/, const Coordinate::Cartesian2D& /*point*/,
        Coordinate::Cartesian2D& /*result*/, std::uint8_t /*tableIndex*/) override
    {
        Log(EnumLogLevel::Verbose) << TName::kName << "::TransformCoordinates" << std::endl;
        return false;
    }
};

} // namespace VXR::ImagePipeline::Library
