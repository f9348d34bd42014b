#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace VXR::ImagePipeline {

// The grid of one transform table. Grid node (c, r) is stored at r × columnCount + c and
// describes the source pixel ((firstColumn + c) × cellWidth, (firstRow + r) × cellHeight).
struct TableInfo {
    std::uint16_t cellWidth = 0;
    std::uint16_t cellHeight = 0;
    std::uint32_t columnCount = 0;
    std::uint32_t rowCount = 0;
    std::uint16_t firstColumn = 0;
    std::uint16_t firstRow = 0;
    std::uint32_t pointCount = 0;
    std::uint32_t srcWidth = 0;
    std::uint32_t srcHeight = 0;
    std::uint32_t dstWidth = 0;
    std::uint32_t dstHeight = 0;
};

static_assert(sizeof(TableInfo) == 36);
static_assert(offsetof(TableInfo, cellWidth) == 0);
static_assert(offsetof(TableInfo, cellHeight) == 2);
static_assert(offsetof(TableInfo, columnCount) == 4);
static_assert(offsetof(TableInfo, rowCount) == 8);
static_assert(offsetof(TableInfo, firstColumn) == 12);
static_assert(offsetof(TableInfo, firstRow) == 14);
static_assert(offsetof(TableInfo, pointCount) == 16);
static_assert(offsetof(TableInfo, srcWidth) == 20);
static_assert(offsetof(TableInfo, srcHeight) == 24);
static_assert(offsetof(TableInfo, dstWidth) == 28);
static_assert(offsetof(TableInfo, dstHeight) == 32);
static_assert(std::is_trivially_copyable_v<TableInfo>);

} // namespace VXR::ImagePipeline
