#pragma once

#include "Common/TransformTypeTable.hpp"
#include "Library/TableMapper.hpp"
#include "LibraryBase/TransformSystem/ICoordinateTransformer.hpp"

#include "VXR/Coordinate/Cartesian2D.hpp"

#include <algorithm>
#include <span>
#include <vector>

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
        return Mapper(data).Map(point, result);
    }

    // The same per point, with what depends on the table worked out once for the list.
    void TransformBatch(const TTable& data, std::span<const Coordinate::Cartesian2D> in,
        std::vector<Coordinate::Cartesian2D>& out)
    {
        Mapper(data).MapList(in, out);
    }

private:
    static TableMapper Mapper(const TTable& data)
    {
        const auto& table = data.tables[0];
        // A point count beyond the capacity leaves the span short, which the mapper refuses.
        const std::size_t used = std::min<std::size_t>(table.info.pointCount, TTable::kCapacity);
        return TableMapper(table.info, std::span(table.points.data(), used));
    }
};

class TransformerTableSmallX1 final : public TransformerTableX1<TransformTypeTableSmallX1> {};
class TransformerTableLargeX1 final : public TransformerTableX1<TransformTypeTableLargeX1> {};

} // namespace VXR::ImagePipeline::Library
