#pragma once

#include "Common/TransformTypeTable.hpp"
#include "Library/Triangulator.hpp"
#include "LibraryBase/TransformSystem/ICoordinateTransformer.hpp"

#include "VXR/Coordinate/Cartesian2D.hpp"

#include <algorithm>
#include <span>

namespace VXR::ImagePipeline::Library {

// One table: the point is triangulated inside its grid cell.
template <typename TTable>
class TransformerTableX1
    : public TransformSystem::ICoordinateTransformer<TTable, Coordinate::Cartesian2D, Coordinate::Cartesian2D, 1> {
    static_assert(TTable::kTableCount == 1);

public:
    bool TransformCoordinate(const TTable& data, const Coordinate::Cartesian2D& point, Coordinate::Cartesian2D& result,
        std::uint8_t /*tableIndex*/) override
    {
        const auto& table = data.tables[0];
        // A point count beyond the capacity leaves the span short, which the triangulator refuses.
        const std::size_t used = std::min<std::size_t>(table.info.pointCount, TTable::kCapacity);
        return Triangulator::InterpolateCoordinates(table.info, std::span(table.points.data(), used), point, result);
    }
};

class TransformerTableSmallX1 final : public TransformerTableX1<TransformTypeTableSmallX1> {};
class TransformerTableLargeX1 final : public TransformerTableX1<TransformTypeTableLargeX1> {};

} // namespace VXR::ImagePipeline::Library
