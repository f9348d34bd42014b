#pragma once

// Builders for the bytes of the driver's mapped transform data, as the camera driver lays
// them out (little-endian, packed):
//   matrix collection: u8 count, 3 unused bytes, then per matrix six int32 16.16 fixed-point
//     values r0..r5 (x' = r0 x + r1 y + r4, y' = r2 x + r3 y + r5);
//   table collection: u8 count, four 24-byte descriptors at 1 + 24 i (u32 log2 block width,
//     log2 block height, columns, rows, unused, entry offset counted from byte 97), entries
//     from byte 97 on, 8 bytes each: x in bytes 0..2, y in bytes 4..6, 18-bit raw values in
//     sixteenths of a pixel (raw 196608..262143 stand for v - 262144);
//   multiview: 33 bytes that nobody reads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace SimDriver::TransformData {

// r0, r1, r2, r3, r4, r5 as real numbers; each is rounded to the nearest 1/65536.
using Matrix = std::array<double, 6>;

struct Table {
    std::uint32_t blockWidthLog2 = 4;
    std::uint32_t blockHeightLog2 = 4;
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
    // Raw 18-bit x and y of every entry, row after row (columns x rows of them).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> raw;
};

// The raw 18-bit value of a coordinate in pixels, rounded to the nearest sixteenth;
// coordinates outside -4096 .. 12287.9375 are clamped to that range.
std::uint32_t RawCoordinate(double pixels);

// A table whose entry (c, r) holds the input position `map(c * block width, r * block height)`.
Table MakeTable(std::uint32_t blockWidthLog2, std::uint32_t blockHeightLog2, std::uint32_t columns,
    std::uint32_t rows, const std::function<std::pair<double, double>(double x, double y)>& map);

std::vector<std::byte> MatrixCollection(const std::vector<Matrix>& matrices);
// Tables are stored back to back in the order given (at most four).
std::vector<std::byte> TableCollection(const std::vector<Table>& tables);
std::vector<std::byte> Multiview();

} // namespace SimDriver::TransformData
