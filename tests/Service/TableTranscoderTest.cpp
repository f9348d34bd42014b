/*
 * Feeds byte images of the driver's table collection to the table transcoder and checks the
 * records it publishes. The way is the same in most tests: the image becomes a simulated camera
 * transform, the transcoder is built over it, and registering an edge publishes a record or is
 * refused with a log line. The reverse edge carries the driver's grid directly, enlarged by one
 * column and one row, and the forward edge carries its inverse from the Triangulator. Sizes,
 * positions and offsets come from the driver and must be checked before they are used, which many
 * of the cases are about.
 */
#include "Service/Backend/KORVEX8/TransformTranscoderTableBaseTemplate.hpp"

#include "Service/TranscoderFixture.hpp"
#include "Service/Triangulator/Triangulator.hpp"

#include "SimDriver/TransformData.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <thread>

namespace {

using namespace VXR::ImagePipeline::Service;
using VXR::ImagePipeline::Point;
using VXR::ImagePipeline::TableInfo;
using VXR::ImagePipeline::TransformTypeTableLargeX1;
using VXR::ImagePipeline::TransformTypeTableSmallX1;
using VXR::ImagePipeline::TransformTypeTableSmallX2;
using VXR::Testing::Contains;
using SimDriver::CameraDriver;
using SimDriver::TransformType;
namespace Data = SimDriver::TransformData;

template <typename TTable>
using TableTranscoder = Impl::TransformTranscoderTableBaseTemplate<TTable>;

// Position of the first table entry in a collection: one count byte, then four descriptors of 24
// bytes, 1 + 4 x 24 = 97. The space for four descriptors is there even when the collection holds
// fewer tables.
constexpr std::size_t kEntries = 97;

// The index selects a table within the driver's collection, counted from 0. The step is the name
// under which the transform was added to the camera.
TransformDesc Desc(const std::string& step, std::uint64_t index = 0)
{
    return {step, MERVAL_TYPE_TABLE, 0, 0, index, 0.0F};
}

// Entry (c, r) at (16 c + shift, 16 r + 2 shift) pixels, so tables can be told apart.
Data::Table Shifted(std::uint32_t columns, std::uint32_t rows, double shift = 0.0)
{
    return Data::MakeTable(
        4, 4, columns, rows, [&](double x, double y) { return std::pair{x + shift, y + 2 * shift}; });
}

// The conversion as written out: each raw value decoded by itself, the extra column and row
// extrapolated in single precision. The oracle of the bits the transcoder publishes.
std::vector<Point> Oracle(const Data::Table& table)
{
    const auto decode = [](std::uint32_t raw) {
        // The low 18 bits hold sixteenths of a pixel with a shifted sign range: values from
        // 0x30000 up are negative. For 0x3FFF0, adding 65536 and masking gives 65520, and
        // subtracting 65536 leaves -16, which is -1 pixel. 0x2FFFF stays 196607, the largest
        // value, or 12287.9375 pixels.
        const std::int32_t v = static_cast<std::int32_t>(((raw & 0x3FFFFU) + 65536U) & 262143U) - 65536;
        return static_cast<float>(static_cast<double>(v) / 16.0);
    };
    // Row length of the enlarged grid. It applies to the published points, whereas the raw entries
    // keep the driver's row length.
    const std::size_t w = table.columns + 1;
    std::vector<Point> points(w * (table.rows + 1));
    for (std::size_t r = 0; r < table.rows; ++r) {
        for (std::size_t c = 0; c < table.columns; ++c) {
            const auto [x, y] = table.raw[r * table.columns + c];
            points[r * w + c] = {decode(x), decode(y)};
        }
    }
    // Continues the line from b through a by one more step. Written as a + (a - b) in floats,
    // since the results are compared bit by bit and another form could round differently.
    const auto further = [](const Point& a, const Point& b) { return Point{a.x + (a.x - b.x), a.y + (a.y - b.y)}; };
    for (std::size_t r = 0; r < table.rows; ++r) {
        points[r * w + w - 1] = further(points[r * w + w - 2], points[r * w + w - 3]);
    }
    // Runs over the full width after the extra column has been filled, so the corner point is
    // extrapolated from that column. Both loops look back two points, hence the minimum of two
    // columns and two rows.
    for (std::size_t c = 0; c < w; ++c) {
        points[table.rows * w + c] = further(points[(table.rows - 1) * w + c], points[(table.rows - 2) * w + c]);
    }
    return points;
}

bool SameBits(const Point& a, const Point& b)
{
    // Comparing the bits is stricter than comparing floats: 0.0 and -0.0 count as different, while
    // a NaN equals one with the same bits.
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

class TableTranscoderTest : public VXR::Testing::TranscoderFixture {
protected:
    // The reverse (direct) record of a one-table edge over the driver data, or none when refused.
    template <typename TTable = TransformTypeTableSmallX1>
    std::unique_ptr<Packet<TTable>> Reverse(
        const std::vector<std::byte>& bytes, std::uint64_t index = 0, std::optional<std::uint32_t> size = {})
    {
        // The optional size replaces the length the driver reports for the data, so a test can
        // make it shorter than the bytes supplied.
        CameraDriver::AddTransform({0, "dewarp", 0}, TransformType::Table, bytes, size);
        Build<TableTranscoder<TTable>>({Desc("dewarp", index)}, m_Resolutions);
        const bool published = Register(m_Reverse);
        auto records = Take<TTable>();
        // The edge can be unregistered even after its first publication was refused, so a refusal
        // must not undo the registration itself.
        EXPECT_TRUE(Unregister(m_Reverse));
        EXPECT_EQ(records.size(), published ? 1U : 0U);
        // The expectation above does not end the function, so a wrong number of records must not
        // reach the access to the first one.
        if (!published || records.size() != 1) {
            return nullptr;
        }
        EXPECT_EQ(records[0]->edge, m_Reverse);
        return std::move(records[0]);
    }

    // The two pictures differ in both dimensions, so exchanged source and destination sizes would
    // be noticed.
    ResolutionData m_Resolutions{{{"sensor", 0}, {1920, 1080}}, {{"yuv", 0}, {1280, 720}}};
};

TEST_F(TableTranscoderTest, RawEntriesDecodeToSixteenthsOfAPixel)
{
    struct Case {
        std::uint32_t raw;
        float pixels;
    };
    const std::vector<Case> cases = {
        {0x00010, 1.0F},
        {0x3FFF0, -1.0F},
        {0x30000, -4096.0F},
        {0x2FFFF, 12287.9375F},
        {0x3FFFF, -0.0625F},
        {0xFC0010, 1.0F}, // the upper six bits of the third byte are not read
    };
    Data::Table table{4, 4, 3, 2, {}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // x takes the cases from the front and y from the back. Each value is thus decoded in both
        // positions, and exchanging x and y would show.
        table.raw.emplace_back(cases[i].raw, cases[cases.size() - 1 - i].raw);
    }
    auto bytes = Data::TableCollection({table});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // An entry is two values of four bytes each. The top byte of either is filled with ones,
        // which must not change the decoded result.
        bytes[kEntries + 8 * i + 3] = bytes[kEntries + 8 * i + 7] = std::byte{0xFF};
    }

    const auto record = Reverse(bytes);
    ASSERT_TRUE(record);
    const auto& points = record->data.tables[0].points;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The published rows are four points long because of the extra column, the driver's only
        // three. Case 4, in row 1 and column 1, is therefore point 5.
        const std::size_t at = i / 3 * 4 + i % 3;
        EXPECT_EQ(points[at].x, cases[i].pixels) << std::hex << cases[i].raw;
        EXPECT_EQ(points[at].y, cases[cases.size() - 1 - i].pixels) << std::hex << cases[cases.size() - 1 - i].raw;
    }
}

TEST_F(TableTranscoderTest, GridGetsAnExtrapolatedColumnAndRow)
{
    // x grows quadratically, so a linear continuation differs from the function. The first row has
    // x = 0, 32, 128 and gets 2 x 128 - 32 = 224 as its fourth value, where the function would
    // give 288.
    const auto table = Data::MakeTable(4, 5, 3, 2, [](double x, double y) { return std::pair{x * x / 8, y + x / 4}; });
    const auto record = Reverse(Data::TableCollection({table}));
    ASSERT_TRUE(record);
    const TableInfo& info = record->data.tables[0].info;
    EXPECT_EQ(info.cellWidth, 16);
    EXPECT_EQ(info.cellHeight, 32);
    EXPECT_EQ(info.columnCount, 4U);
    EXPECT_EQ(info.rowCount, 3U);
    EXPECT_EQ(info.firstColumn, 0);
    EXPECT_EQ(info.firstRow, 0);
    EXPECT_EQ(info.pointCount, 12U);
    // The grid lies over the edge's destination picture, its points in the source picture.
    EXPECT_EQ(std::pair(info.srcWidth, info.srcHeight), std::pair(1280U, 720U));
    EXPECT_EQ(std::pair(info.dstWidth, info.dstHeight), std::pair(1920U, 1080U));

    const auto& p = record->data.tables[0].points;
    EXPECT_EQ(p[3].x, 2 * p[2].x - p[1].x);
    EXPECT_EQ(p[3].y, 2 * p[2].y - p[1].y);
    EXPECT_EQ(p[11].x, 2 * p[7].x - p[3].x) << "the corner comes from the extra column";
    EXPECT_EQ(p[11].y, 2 * p[7].y - p[3].y);
    EXPECT_TRUE(SameBits(p[12], Point{})) << "nothing after the point count is written";
}

TEST_F(TableTranscoderTest, PointsMatchTheStraightforwardConversionBitForBit)
{
    // Raw values spread over the whole 18-bit range, negative ones included.
    std::uint32_t seed = 12345;
    // A simple generator with a fixed start, so every run sees the same values. The unsigned
    // product wraps at 32 bits by design, and the shift by 14 leaves 18 bits.
    const auto next = [&] {
        seed = seed * 1664525U + 1013904223U;
        return seed >> 14;
    };
    // The smallest permitted table, an odd-sized one, and one that fills the small record
    // completely: (128 + 1) x (255 + 1) = 33024 points.
    for (const auto& [columns, rows] : {std::pair(2U, 2U), std::pair(17U, 9U), std::pair(128U, 255U)}) {
        Data::Table table{2, 3, columns, rows, {}};
        for (std::uint32_t i = 0; i < columns * rows; ++i) {
            table.raw.emplace_back(next(), next());
        }
        const auto record = Reverse(Data::TableCollection({table}));
        ASSERT_TRUE(record) << columns << " x " << rows;
        const auto expected = Oracle(table);
        const auto& points = record->data.tables[0].points;
        std::size_t differing = 0;
        // Goes through the whole point array. Behind the expected points, each one must still be a
        // default Point.
        for (std::size_t i = 0; i < points.size(); ++i) {
            differing += SameBits(points[i], i < expected.size() ? expected[i] : Point{}) ? 0 : 1;
        }
        EXPECT_EQ(differing, 0U) << columns << " x " << rows;
    }
}

TEST_F(TableTranscoderTest, DriverTablesOutsideTheLimitsAreRefused)
{
    struct Case {
        const char* name;
        Data::Table table;
        bool large;
        std::uint32_t pointCount; // 0: refused
        std::string line;
    };
    // The limit applies to the enlarged grid although the message names the driver's size: 128 x
    // 256 entries become 129 x 257 = 33153 points, more than the 33024 of the small table. Block
    // sizes are given as log2 and end at 15.
    const std::vector<Case> cases = {
        {"fills the small table exactly", Shifted(128, 255), false, 33024, ""},
        {"one row beyond the small table", Shifted(128, 256), false, 0,
            "Transform table size: [128, 256] is exceeding the limit of: '33024' entries"},
        {"fits the large table", Shifted(128, 256), true, 33153, ""},
        {"one column", Shifted(1, 5), false, 0,
            "Transform table size: [1, 5] is below the minimum of: '2' columns and rows"},
        {"one row", Shifted(5, 1), false, 0,
            "Transform table size: [5, 1] is below the minimum of: '2' columns and rows"},
        {"largest block", Data::MakeTable(15, 15, 2, 2, [](double, double) { return std::pair{1.0, 1.0}; }), false, 9,
            ""},
        {"block too wide", Data::MakeTable(16, 4, 2, 2, [](double, double) { return std::pair{1.0, 1.0}; }), false, 0,
            "Transform table block size: [16, 4] is exceeding the log2 limit of: '15'"},
        {"block too high", Data::MakeTable(4, 31, 2, 2, [](double, double) { return std::pair{1.0, 1.0}; }), false, 0,
            "Transform table block size: [4, 31] is exceeding the log2 limit of: '15'"},
    };
    for (const auto& c : cases) {
        m_Capture.Clear();
        const auto bytes = Data::TableCollection({c.table});
        std::optional<TableInfo> info;
        // The record type is a template argument, so the two sizes need separate calls. Only the
        // table info is kept, and no info means the table was refused.
        if (c.large) {
            const auto record = Reverse<TransformTypeTableLargeX1>(bytes);
            info = record ? std::optional(record->data.tables[0].info) : std::nullopt;
        } else {
            const auto record = Reverse(bytes);
            info = record ? std::optional(record->data.tables[0].info) : std::nullopt;
        }
        EXPECT_EQ(info ? info->pointCount : 0U, c.pointCount) << c.name;
        if (info && c.table.blockWidthLog2 == 15) {
            // 2 to the power of 15 is one more than a signed 16-bit value can hold, so the cell
            // width needs a wider or unsigned type.
            EXPECT_EQ(info->cellWidth, 32768) << c.name;
        }
        if (!c.line.empty()) {
            EXPECT_TRUE(Contains(m_Capture.Err(), c.line + "\n")) << c.name << ": " << m_Capture.Err();
        }
    }
}

TEST_F(TableTranscoderTest, TablePositionMustBeInTheCollection)
{
    // Each table has a different number of columns, which tells from the record which one was
    // read: position 3 has five, published as six.
    const auto four = Data::TableCollection({Shifted(2, 2), Shifted(3, 2), Shifted(4, 2), Shifted(5, 2)});
    struct Case {
        const char* name;
        std::vector<std::byte> bytes;
        std::optional<std::uint8_t> count; // written over the collection's count
        std::uint64_t position;
        std::uint32_t columns; // of the published table; 0: refused
    };
    // The count byte is not taken at its word, since there is space for four descriptors only.
    // Position 256 would select table 0 if it were cut to eight bits, so it has to be compared in
    // full width.
    const std::vector<Case> cases = {
        {"position 1 of one table", Data::TableCollection({Shifted(2, 2)}), std::nullopt, 1, 0},
        {"last of four", four, std::nullopt, 3, 6},
        {"a count above four is cut to four", four, 200, 3, 6},
        {"no fifth descriptor whatever the count", four, 5, 4, 0},
        {"position 256 does not wrap to 0", four, std::nullopt, 256, 0},
    };
    // Taken by copy because the count byte is overwritten in the case's own data.
    for (auto c : cases) {
        m_Capture.Clear();
        if (c.count) {
            c.bytes[0] = std::byte{*c.count};
        }
        const auto record = Reverse(c.bytes, c.position);
        EXPECT_EQ(record ? record->data.tables[0].info.columnCount : 0U, c.columns) << c.name;
        if (c.columns == 0) {
            EXPECT_TRUE(Contains(m_Capture.Err(),
                "Transform table collection does not contain the expected number of tables!\n"))
                << c.name;
        }
    }
}

TEST_F(TableTranscoderTest, EntriesMustLieInTheDriverData)
{
    const auto bytes = Data::TableCollection({Shifted(3, 2)});
    // Six entries of eight bytes follow the descriptors, so the data ends at 97 + 48 = 145.
    ASSERT_EQ(bytes.size(), kEntries + 48);
    const auto withOffset = [&](std::uint32_t offset) {
        auto moved = bytes;
        // The offset is the last field of the first descriptor and counts from the first entry,
        // not from the start of the data. It lies at byte 21, which is not aligned for a 32-bit
        // write, so it is copied bytewise.
        std::memcpy(&moved[1 + 20], &offset, sizeof offset);
        return moved;
    };
    struct Case {
        const char* name;
        std::vector<std::byte> bytes;
        std::optional<std::uint32_t> size;
        std::string line; // empty: published
    };
    // The last case needs the end calculated in 64 bits. In 32 bits, 97 + 0xFFFFFFF8 wraps to 89
    // and the end to 137, which would seem to lie within the 145 bytes.
    const std::vector<Case> cases = {
        {"ends at the data's end", bytes, std::nullopt, ""},
        {"one byte short", bytes, kEntries + 47,
            "Transform table entries: [97, 145) are outside the driver data of: '144' bytes"},
        {"offset past the end", withOffset(8), std::nullopt,
            "Transform table entries: [105, 153) are outside the driver data of: '145' bytes"},
        {"offset near 2^32", withOffset(0xFFFFFFF8U), std::nullopt,
            "Transform table entries: [4294967385, 4294967433) are outside the driver data of: '145' bytes"},
    };
    for (const auto& c : cases) {
        m_Capture.Clear();
        const auto record = Reverse(c.bytes, 0, c.size);
        EXPECT_EQ(record != nullptr, c.line.empty()) << c.name;
        if (!c.line.empty()) {
            EXPECT_TRUE(Contains(m_Capture.Err(), c.line + "\n")) << c.name << ": " << m_Capture.Err();
        }
    }
}

TEST_F(TableTranscoderTest, DescriptorIsCheckedAndUsedAsOneCopy)
{
    CameraDriver::AddTransform({0, "dewarp", 0}, TransformType::Table, Data::TableCollection({Shifted(3, 2)}));
    Build<TableTranscoder<TransformTypeTableSmallX1>>({Desc("dewarp")}, m_Resolutions);
    ASSERT_TRUE(Register(m_Reverse));
    // Removes the record of the registration, so the loop at the end sees only those published
    // while the driver was writing.
    ASSERT_EQ(Take<TransformTypeTableSmallX1>().size(), 1U);

    // The driver rewrites its buffer as the table is read: the columns and rows go between 3 x 2
    // and 65539 x 65538, far beyond the record. Whatever mix is read, a record must describe
    // itself and fit.
    auto* mapped = const_cast<merval_transform_tables*>(
        std::static_pointer_cast<DriverQuery<merval_transform_tables>>(m_Queries[0])->GetMappedData());
    // Volatile, so that each write really goes to the mapped buffer and is not merged with others
    // by the compiler.
    auto* bytes = reinterpret_cast<volatile unsigned char*>(mapped);
    std::atomic<bool> stop = false;
    std::thread driver([&] {
        for (unsigned char high = 0; !stop; high ^= 1) {
            // Toggles the third byte of the column count, which is worth 65536: 3 becomes 65539
            // and back. The next line does the same for the rows, so a reader may also catch one
            // changed and the other not.
            bytes[1 + 8 + 2] = high;
            bytes[1 + 12 + 2] = high;
        }
    });
    Publishing([&] {
        for (int i = 0; i < 500; ++i) {
            // The result is ignored, since refusing the huge size is as correct as publishing the
            // small one.
            m_Transcoder->Update();
        }
    });
    // Must come before the join, as the driver thread runs until it sees the flag. The mapping it
    // writes to has to exist until then.
    stop = true;
    driver.join();

    // The number of records depends on timing and may be zero. Each one that exists must show the
    // 3 x 2 table, enlarged to 4 x 3, since the other mixes do not fit the record.
    for (const auto& packet : Take<TransformTypeTableSmallX1>()) {
        const TableInfo& info = packet->data.tables[0].info;
        EXPECT_EQ(info.columnCount, 4U);
        EXPECT_EQ(info.rowCount, 3U);
        EXPECT_EQ(info.pointCount, 12U);
    }
    EXPECT_TRUE(Unregister(m_Reverse));
}

TEST_F(TableTranscoderTest, ForwardIsTheInverseOfTheReverseFromOneMapping)
{
    const auto table =
        Data::MakeTable(4, 4, 9, 6, [](double x, double y) { return std::pair{1.5 * x + 10, 1.25 * y + 20}; });
    CameraDriver::AddTransform({0, "dewarp", 0}, TransformType::Table, Data::TableCollection({table}));
    Build<TableTranscoder<TransformTypeTableSmallX1>>({Desc("dewarp")}, m_Resolutions);
    // The records below are expected in the order of registration, the forward edge first.
    ASSERT_TRUE(Register(m_Forward));
    ASSERT_TRUE(Register(m_Reverse));
    EXPECT_EQ(CameraDriver::RequestCount(SimDriver::CameraRequest::Register), 1U) << "one query for both directions";
    auto records = Take<TransformTypeTableSmallX1>();
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0]->edge, m_Forward);
    EXPECT_EQ(records[1]->edge, m_Reverse);

    const auto& direct = records[1]->data.tables[0];
    auto expected = std::make_unique<TransformTypeTableSmallX1>();
    // The expected inverse is calculated from the published direct table, so the test checks that
    // both directions belong together and leaves the Triangulator's own accuracy aside.
    ASSERT_TRUE(Triangulator().CreateInverseTable(direct.info, direct.points, expected->tables[0].info,
        expected->tables[0].points));
    const auto& inverse = records[0]->data.tables[0];
    EXPECT_GT(inverse.info.pointCount, 1U);
    // Compares the complete table, including the points beyond the point count, so leftovers from
    // earlier work would be found there.
    EXPECT_EQ(std::memcmp(&inverse, expected->tables.data(), sizeof inverse), 0);

    // A second round from unchanged driver data must publish both directions again with identical
    // bytes.
    ASSERT_TRUE(Update());
    records = Take<TransformTypeTableSmallX1>();
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(std::memcmp(&records[0]->data.tables[0], expected->tables.data(), sizeof inverse), 0)
        << "the scratch buffer's earlier contents change nothing";
}

TEST_F(TableTranscoderTest, RefusedInversePublishesNothingForThatDirection)
{
    // The direct grid reaches 4000 x 4000 source pixels: 251 x 251 inverse cells of 16 pixels.
    m_Resolutions[{"sensor", 0}] = {4000, 4000};
    // The direct grid fills the small table exactly and is accepted. Its inverse would need 251 x
    // 251 = 63001 points, which is over the limit of 33024, so only the forward direction fails
    // and the reverse one still registers.
    const auto doubled = Data::MakeTable(4, 4, 128, 255, [](double x, double y) { return std::pair{2 * x, 2 * y}; });
    CameraDriver::AddTransform({0, "dewarp", 0}, TransformType::Table, Data::TableCollection({doubled}));
    Build<TableTranscoder<TransformTypeTableSmallX1>>({Desc("dewarp")}, m_Resolutions);
    EXPECT_FALSE(Register(m_Forward));
    EXPECT_TRUE(Contains(m_Capture.Err(), "Inverse Transform table size: [251, 251] is exceeding")) << m_Capture.Err();
    EXPECT_TRUE(Register(m_Reverse));
    const auto records = Take<TransformTypeTableSmallX1>();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0]->edge, m_Reverse);
}

TEST_F(TableTranscoderTest, EachDescriptorFillsItsOwnTable)
{
    CameraDriver::AddTransform({0, "dewarp_a", 0}, TransformType::Table,
        Data::TableCollection({Shifted(2, 2, 10), Shifted(3, 2, 11)}));
    CameraDriver::AddTransform({0, "dewarp_b", 0}, TransformType::Table,
        Data::TableCollection({Shifted(2, 2, 20), Shifted(3, 2, 21), Shifted(4, 3, 22)}));
    // The first descriptor takes table 1 of its collection and the second takes table 2. The
    // shifts 11 and 22 and the different sizes reveal a wrong transform, a wrong index or
    // exchanged places in the record.
    Build<TableTranscoder<TransformTypeTableSmallX2>>({Desc("dewarp_a", 1), Desc("dewarp_b", 2)}, m_Resolutions);
    ASSERT_TRUE(Register(m_Reverse));
    const auto records = Take<TransformTypeTableSmallX2>();
    ASSERT_EQ(records.size(), 1U);
    const auto& tables = records[0]->data.tables;
    EXPECT_EQ(tables[0].info.columnCount, 4U);
    EXPECT_EQ(tables[0].points[0].x, 11.0F);
    EXPECT_EQ(tables[1].info.columnCount, 5U);
    EXPECT_EQ(tables[1].info.rowCount, 4U);
    EXPECT_EQ(tables[1].points[0].x, 22.0F);
    EXPECT_EQ(tables[1].points[0].y, 44.0F);
}

TEST_F(TableTranscoderTest, ConstructionNeedsBothResolutionsAndOneQueryPerTable)
{
    struct Case {
        const char* name;
        ResolutionData resolutions;
        std::vector<TransformDesc> descs;
        std::string what;
        std::size_t edges;
    };
    // A resolution is looked up by space name and index together, so sensor 1 does not stand in
    // for sensor 0. With both missing, the source is reported. The last case has its resolutions
    // and fails on the count instead: the X2 record needs one query for each of its two tables.
    const std::vector<Case> cases = {
        {"no source", {{{"yuv", 0}, {640, 480}}}, {Desc("dewarp")},
            "ASSERT: Missing src table resolution for node: 'sensor'", 0},
        {"another space index", {{{"sensor", 1}, {640, 480}}, {{"yuv", 0}, {640, 480}}}, {Desc("dewarp")},
            "ASSERT: Missing src table resolution for node: 'sensor'", 0},
        {"neither, source first", {}, {Desc("dewarp")}, "ASSERT: Missing src table resolution for node: 'sensor'", 0},
        {"no destination", {{{"sensor", 0}, {640, 480}}}, {Desc("dewarp")},
            "ASSERT: Missing dst table resolution for node: 'yuv'", 0},
        {"one query for two tables", m_Resolutions, {Desc("dewarp")},
            "ASSERT: Unexpected number of driver query objects for transform table: '1' != '2'", 2},
    };
    for (const auto& c : cases) {
        const auto failure = Construction<TableTranscoder<TransformTypeTableSmallX2>>(c.descs, c.resolutions);
        EXPECT_EQ(failure.what, c.what) << c.name;
        EXPECT_EQ(failure.edges, c.edges) << c.name;
    }
}

} // namespace
