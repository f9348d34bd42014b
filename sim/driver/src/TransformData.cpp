#include "SimDriver/TransformData.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace SimDriver::TransformData {

namespace {

constexpr std::size_t kMatrixHeader = 4;
constexpr std::size_t kMatrixBytes = 24;
constexpr std::size_t kMaxTables = 4;
constexpr std::size_t kDescriptorBytes = 24;
constexpr std::size_t kEntriesStart = 1 + kMaxTables * kDescriptorBytes; // 97
constexpr std::size_t kEntryBytes = 8;
constexpr std::size_t kMultiviewBytes = 33;

constexpr double kMinSixteenths = -65536.0;
constexpr double kMaxSixteenths = 196607.0;
constexpr std::int32_t kRawModulus = 262144;

void PutU32(std::vector<std::byte>& out, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i) {
        out[at + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFFU);
    }
}

// Writes the low 24 bits, so callers can also put bits there that readers must ignore.
void PutU24(std::vector<std::byte>& out, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 3; ++i) {
        out[at + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFFU);
    }
}

std::uint32_t FixedPoint(double value)
{
    const double scaled = std::round(value * 65536.0);
    if (!(scaled >= static_cast<double>(std::numeric_limits<std::int32_t>::min())
            && scaled <= static_cast<double>(std::numeric_limits<std::int32_t>::max()))) {
        throw std::invalid_argument("matrix value " + std::to_string(value) + " does not fit 16.16 fixed point");
    }
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(scaled));
}

} // namespace

std::uint32_t RawCoordinate(double pixels)
{
    if (std::isnan(pixels)) {
        throw std::invalid_argument("coordinate is not a number");
    }
    // Clamping first keeps huge values from overflowing the conversion.
    const double sixteenths = std::round(std::clamp(pixels * 16.0, kMinSixteenths, kMaxSixteenths));
    const auto value = static_cast<std::int32_t>(sixteenths);
    return static_cast<std::uint32_t>(value < 0 ? value + kRawModulus : value);
}

Table MakeTable(std::uint32_t blockWidthLog2, std::uint32_t blockHeightLog2, std::uint32_t columns,
    std::uint32_t rows, const std::function<std::pair<double, double>(double x, double y)>& map)
{
    Table table;
    table.blockWidthLog2 = blockWidthLog2;
    table.blockHeightLog2 = blockHeightLog2;
    table.columns = columns;
    table.rows = rows;
    table.raw.reserve(static_cast<std::size_t>(columns) * rows);
    // ldexp, not shifts: an absurd log2 still gives finite positions instead of undefined shifts.
    const int widthLog2 = static_cast<int>(std::min<std::uint32_t>(blockWidthLog2, 64));
    const int heightLog2 = static_cast<int>(std::min<std::uint32_t>(blockHeightLog2, 64));
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint32_t c = 0; c < columns; ++c) {
            const auto [x, y] = map(std::ldexp(static_cast<double>(c), widthLog2), std::ldexp(static_cast<double>(r), heightLog2));
            table.raw.emplace_back(RawCoordinate(x), RawCoordinate(y));
        }
    }
    return table;
}

std::vector<std::byte> MatrixCollection(const std::vector<Matrix>& matrices)
{
    if (matrices.size() > std::numeric_limits<std::uint8_t>::max()) {
        throw std::invalid_argument("a matrix collection holds at most 255 matrices");
    }
    std::vector<std::byte> out(kMatrixHeader + kMatrixBytes * matrices.size());
    out[0] = static_cast<std::byte>(matrices.size());
    for (std::size_t i = 0; i < matrices.size(); ++i) {
        for (std::size_t j = 0; j < 6; ++j) {
            PutU32(out, kMatrixHeader + kMatrixBytes * i + 4 * j, FixedPoint(matrices[i][j]));
        }
    }
    return out;
}

std::vector<std::byte> TableCollection(const std::vector<Table>& tables)
{
    if (tables.size() > kMaxTables) {
        throw std::invalid_argument("a table collection holds at most four tables");
    }
    std::size_t entries = 0;
    for (const auto& table : tables) {
        const auto expected = static_cast<std::uint64_t>(table.columns) * table.rows;
        if (table.raw.size() != expected) {
            throw std::invalid_argument("table has " + std::to_string(table.raw.size()) + " entries, columns x rows is "
                + std::to_string(expected));
        }
        entries += table.raw.size();
    }
    if (entries * kEntryBytes > std::numeric_limits<std::uint32_t>::max()) {
        throw std::invalid_argument("table entries do not fit 32-bit offsets");
    }

    std::vector<std::byte> out(kEntriesStart + kEntryBytes * entries);
    out[0] = static_cast<std::byte>(tables.size());
    std::size_t entryOffset = 0;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const auto& table = tables[i];
        const std::size_t descriptor = 1 + kDescriptorBytes * i;
        PutU32(out, descriptor + 0, table.blockWidthLog2);
        PutU32(out, descriptor + 4, table.blockHeightLog2);
        PutU32(out, descriptor + 8, table.columns);
        PutU32(out, descriptor + 12, table.rows);
        PutU32(out, descriptor + 20, static_cast<std::uint32_t>(entryOffset));
        for (const auto& [x, y] : table.raw) {
            PutU24(out, kEntriesStart + entryOffset, x);
            PutU24(out, kEntriesStart + entryOffset + 4, y);
            entryOffset += kEntryBytes;
        }
    }
    return out;
}

std::vector<std::byte> Multiview()
{
    return std::vector<std::byte>(kMultiviewBytes);
}

} // namespace SimDriver::TransformData
