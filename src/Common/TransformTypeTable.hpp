/*
 * Fixed memory layouts for table transforms, in two node capacities with one, two or four tables
 * each. Capacity and table count are template arguments, so each combination is a distinct type
 * that can be registered separately. The assertions at the end stop the build when a layout
 * shifts.
 */
#pragma once

#include "Common/Point.hpp"
#include "Common/TableInfo.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace VXR::ImagePipeline {

// One table: its grid, then room for N nodes; entries from the point count on hold no node.
template <std::uint64_t N>
struct TableData {
    static constexpr std::uint64_t kCapacity = N;

    // Must stay first and 36 bytes long: the layout check requires the nodes to start at exactly
    // that offset.
    TableInfo info;
    std::array<Point, N> points{};
};

// K tables of N nodes each, one after the other; selected by the transformer's table index.
template <std::uint64_t N, std::uint8_t K>
struct TransformTypeTable {
    static constexpr std::uint64_t kCapacity = N;
    static constexpr std::uint8_t kTableCount = K;

    std::array<TableData<N>, K> tables{};
};

inline constexpr std::uint64_t kSmallTableSize = 33024;
inline constexpr std::uint64_t kLargeTableSize = 151917;

using TransformTypeTableSmallX1 = TransformTypeTable<kSmallTableSize, 1>;
using TransformTypeTableSmallX2 = TransformTypeTable<kSmallTableSize, 2>;
using TransformTypeTableSmallX4 = TransformTypeTable<kSmallTableSize, 4>;
using TransformTypeTableLargeX1 = TransformTypeTable<kLargeTableSize, 1>;
using TransformTypeTableLargeX2 = TransformTypeTable<kLargeTableSize, 2>;
using TransformTypeTableLargeX4 = TransformTypeTable<kLargeTableSize, 4>;

template <typename TTable, std::size_t ExpectedSize>
constexpr bool HasTableLayout()
{
    // The literal catches a changed capacity, which the formula alone would accept. For two small
    // tables: 2 * (36 + 8 * 33024) = 528456, leaving no room for padding between tables.
    return sizeof(TTable) == ExpectedSize && sizeof(TTable) == TTable::kTableCount * (36 + 8 * TTable::kCapacity) &&
           offsetof(TableData<TTable::kCapacity>, points) == 36 && std::is_trivially_copyable_v<TTable>;
}

static_assert(HasTableLayout<TransformTypeTableSmallX1, 264228>());
static_assert(HasTableLayout<TransformTypeTableSmallX2, 528456>());
static_assert(HasTableLayout<TransformTypeTableSmallX4, 1056912>());
static_assert(HasTableLayout<TransformTypeTableLargeX1, 1215372>());
static_assert(HasTableLayout<TransformTypeTableLargeX2, 2430744>());
static_assert(HasTableLayout<TransformTypeTableLargeX4, 4861488>());

} // namespace VXR::ImagePipeline
