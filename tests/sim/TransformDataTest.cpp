#include "SimDriver/TransformData.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

namespace TransformData = SimDriver::TransformData;

std::uint32_t U32At(const std::vector<std::byte>& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= std::to_integer<std::uint32_t>(bytes.at(at + i)) << (8 * i);
    }
    return value;
}

std::int32_t I32At(const std::vector<std::byte>& bytes, std::size_t at)
{
    return static_cast<std::int32_t>(U32At(bytes, at));
}

TEST(TransformDataTest, RawCoordinateRoundsToSixteenthsAndClamps)
{
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    const struct {
        double pixels;
        std::uint32_t raw;
    } cases[] = {
        {0.0, 0},
        {1.0, 16},
        {0.04, 1},           // 0.64 sixteenths
        {0.03, 0},           // 0.48 sixteenths
        {-0.02, 0},          // -0.32 sixteenths
        {-0.0625, 0x3FFFF},  // -1/16
        {-0.04, 0x3FFFF},    // rounds to -1/16
        {-1.0, 262144 - 16},
        {-4096.0, 196608},
        {-4096.03, 196608},
        {-5000.0, 196608},
        {-kInfinity, 196608},
        {12287.9375, 0x2FFFF},
        {12287.99, 0x2FFFF},
        {20000.0, 0x2FFFF},
        {kInfinity, 0x2FFFF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TransformData::RawCoordinate(c.pixels), c.raw) << c.pixels;
    }
    EXPECT_THROW(TransformData::RawCoordinate(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
}

TEST(TransformDataTest, MatrixCollectionLayoutAndFixedPoint)
{
    const auto bytes = TransformData::MatrixCollection({
        {1.0, 0.0, 0.0, 1.0, 0.0, 0.0},
        {-1.5, 0.3, -0.3, 1.0 / 131072, 32767.5, -32768.0},
    });
    ASSERT_EQ(bytes.size(), 4U + 2 * 24);
    EXPECT_EQ(bytes[0], std::byte{2});
    EXPECT_EQ(U32At(bytes, 0) >> 8, 0U);
    EXPECT_EQ(I32At(bytes, 4), 65536);
    EXPECT_EQ(I32At(bytes, 4 + 12), 65536);

    // Matrix 1 lies at bytes 28 to 51.
    const std::int32_t expected[] = {-98304, 19661, -19661, 1, 32767 * 65536 + 32768, std::numeric_limits<std::int32_t>::min()};
    for (std::size_t j = 0; j < 6; ++j) {
        EXPECT_EQ(I32At(bytes, 28 + 4 * j), expected[j]) << "r" << j;
    }

    EXPECT_THROW(TransformData::MatrixCollection({{32768.0, 0, 0, 0, 0, 0}}), std::invalid_argument);
    EXPECT_THROW(TransformData::MatrixCollection(std::vector<TransformData::Matrix>(256)), std::invalid_argument);
    EXPECT_EQ(TransformData::MatrixCollection({}).size(), 4U);
}

TEST(TransformDataTest, TableCollectionLayoutOfTwoTables)
{
    TransformData::Table first{3, 2, 2, 2, {{1, 2}, {3, 4}, {5, 6}, {7, 8}}};
    // Values above 18 bits reach the stored bytes, so readers can be shown to mask them.
    TransformData::Table second{5, 6, 3, 1, {{0x3FFFF, 0x2FFFF}, {0xABCDEF, 0x012345}, {0, 0}}};
    const auto bytes = TransformData::TableCollection({first, second});

    ASSERT_EQ(bytes.size(), 97U + 8 * 7);
    EXPECT_EQ(bytes[0], std::byte{2});
    const struct {
        std::size_t at;
        std::uint32_t value;
    } fields[] = {
        {1, 3}, {5, 2}, {9, 2}, {13, 2}, {17, 0}, {21, 0},      // descriptor 0
        {25, 5}, {29, 6}, {33, 3}, {37, 1}, {41, 0}, {45, 32},  // descriptor 1: entries after the first four
        {49, 0}, {53, 0}, {57, 0}, {61, 0}, {65, 0}, {69, 0}, {73, 0}, {93, 0}, // unused descriptors 2, 3
        {97, 1}, {101, 2}, {97 + 24, 7}, {97 + 28, 8},          // first table, entries 0 and 3
        {129, 0x3FFFF}, {133, 0x2FFFF}, {137, 0xABCDEF}, {141, 0x012345}, // second table
    };
    for (const auto& field : fields) {
        EXPECT_EQ(U32At(bytes, field.at), field.value) << "at byte " << field.at;
    }

    EXPECT_EQ(TransformData::TableCollection({}).size(), 97U);
    EXPECT_THROW(TransformData::TableCollection(std::vector<TransformData::Table>(5)), std::invalid_argument);
    TransformData::Table mismatched{4, 4, 2, 2, {{0, 0}, {0, 0}, {0, 0}}};
    EXPECT_THROW(TransformData::TableCollection({mismatched}), std::invalid_argument);
}

TEST(TransformDataTest, MakeTableSamplesBlockCorners)
{
    std::vector<std::pair<double, double>> asked;
    const auto table = TransformData::MakeTable(3, 2, 3, 2, [&asked](double x, double y) {
        asked.emplace_back(x, y);
        return std::pair(x + 0.5, -y);
    });
    EXPECT_EQ(table.blockWidthLog2, 3U);
    EXPECT_EQ(table.blockHeightLog2, 2U);
    EXPECT_EQ(table.columns, 3U);
    EXPECT_EQ(table.rows, 2U);
    const std::vector<std::pair<double, double>> corners{{0, 0}, {8, 0}, {16, 0}, {0, 4}, {8, 4}, {16, 4}};
    EXPECT_EQ(asked, corners);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> raw{
        {8, 0}, {136, 0}, {264, 0}, {8, 262144 - 64}, {136, 262144 - 64}, {264, 262144 - 64}};
    EXPECT_EQ(table.raw, raw);
}

} // namespace
