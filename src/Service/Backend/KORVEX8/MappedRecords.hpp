#pragma once

// The layouts of the transform data the camera driver maps: packed, native byte order. Only
// the fixed heads are declared; what follows them is addressed by offset and must be checked
// against the mapping's length.

#include <cstddef>
#include <cstdint>

namespace VXR::ImagePipeline::Service {

inline constexpr std::size_t kMaxTables = 4;

#pragma pack(push, 1)

// Followed by `count` matrices of six signed 16.16 fixed-point values (r0 .. r5).
struct merval_transform_matrix {
    std::uint8_t count;
    std::uint8_t unused[3];
};

struct merval_matrix {
    std::int32_t r[6];
};

struct merval_transform_table {
    std::uint32_t blockWidthLog2;
    std::uint32_t blockHeightLog2;
    std::uint32_t columns;
    std::uint32_t rows;
    std::uint32_t unused;
    // Counted from the end of the collection's head.
    std::uint32_t entryOffset;
};

// Followed by the entries of all tables.
struct merval_transform_tables {
    std::uint8_t count;
    merval_transform_table tables[kMaxTables];
};

// 18-bit raw coordinates in sixteenths of a pixel, in three bytes each.
struct sclr_trf_entry {
    std::uint8_t x[3];
    std::uint8_t unused0;
    std::uint8_t y[3];
    std::uint8_t unused1;
};

struct merval_transform_multiview {
    std::uint8_t data[33];
};

#pragma pack(pop)

// Matrix i starts at 4 + 24 i; table descriptor i at 1 + 24 i, the entries at 97.
static_assert(sizeof(merval_transform_matrix) == 4 && offsetof(merval_transform_matrix, count) == 0);
static_assert(sizeof(merval_matrix) == 24 && offsetof(merval_matrix, r) == 0);
static_assert(sizeof(merval_transform_table) == 24);
static_assert(offsetof(merval_transform_table, blockWidthLog2) == 0);
static_assert(offsetof(merval_transform_table, blockHeightLog2) == 4);
static_assert(offsetof(merval_transform_table, columns) == 8 && offsetof(merval_transform_table, rows) == 12);
static_assert(offsetof(merval_transform_table, unused) == 16);
static_assert(offsetof(merval_transform_table, entryOffset) == 20);
static_assert(sizeof(merval_transform_tables) == 97 && offsetof(merval_transform_tables, count) == 0);
static_assert(offsetof(merval_transform_tables, tables) == 1);
static_assert(sizeof(sclr_trf_entry) == 8 && offsetof(sclr_trf_entry, x) == 0 && offsetof(sclr_trf_entry, y) == 4);
static_assert(sizeof(merval_transform_multiview) == 33);

} // namespace VXR::ImagePipeline::Service
