#include "Service/Backend/KORVEX8/TransformTranscoderTableBaseHelper.hpp"

#include "Common/Assert.hpp"
#include "Common/Log/Log.hpp"
#include "Service/Triangulator/Triangulator.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace VXR::ImagePipeline::Service::Impl {

namespace {

constexpr std::uint32_t kMaxBlockSizeLog2 = 15;

// Volatile: every byte is read from the driver's buffer exactly once, so what was checked is
// what is used, however the driver rewrites the buffer meanwhile. That writer is the device,
// outside this program: the thread sanitizer has nothing to pair it with.
template <typename T>
__attribute__((no_sanitize("thread"))) T ReadOnce(const T& mapped)
{
    T copy;
    const auto* from = reinterpret_cast<const volatile unsigned char*>(&mapped);
    auto* to = reinterpret_cast<unsigned char*>(&copy);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        to[i] = from[i];
    }
    return copy;
}

// The entries are little-endian: x in the low word of the 8 bytes, y in the high one.
static_assert(std::endian::native == std::endian::little);

// The low 18 bits are a raw value in sixteenths of a pixel, raw values from 196608 on standing
// for v - 262144; the bits above them do not change the result.
float DecodeRaw(std::uint32_t v)
{
    const auto sixteenths = static_cast<std::int32_t>((v + 65536U) & 262143U) - 65536;
    return static_cast<float>(sixteenths) * 0.0625F;
}

// One step further along the line through b and a, in single precision.
Point Extrapolate(const Point& a, const Point& b)
{
    return {a.x + (a.x - b.x), a.y + (a.y - b.y)};
}

const VXR::Resolution& FindResolution(
    const ResolutionData& resolutions, const std::string& node, VXR::SpaceIndex index, const char* role)
{
    const auto it = resolutions.find({node, index});
    VXR::Assert(it != resolutions.end(),
        [&] { return std::string("Missing ") + role + " table resolution for node: '" + node + "'"; });
    return it->second;
}

} // namespace

TransformTranscoderTableBaseHelper::TransformTranscoderTableBaseHelper(
    const TranscoderSetupDataBase& setup, const ResolutionData& resolutions)
{
    const auto& src = FindResolution(resolutions, setup.edge.srcNodeName, setup.edge.srcSpaceIndex, "src");
    const auto& dst = FindResolution(resolutions, setup.edge.dstNodeName, setup.edge.dstSpaceIndex, "dst");
    m_DstResolution = dst;
    m_SrcResolution = src;
}

bool TransformTranscoderTableBaseHelper::TranscodeTable(TableInfo& info, std::span<Point> points,
    const merval_transform_tables& collection, std::size_t readableSize, bool forward, unsigned char position)
{
    // Only four descriptors exist, whatever count the driver writes.
    const std::size_t count = std::min<std::size_t>(ReadOnce(collection.count), kMaxTables);
    if (position >= count) {
        VXR::Log(EnumLogLevel::Error) << "Transform table collection does not contain the expected number of tables!"
                                      << std::endl;
        return false;
    }
    const merval_transform_table table = ReadOnce(collection.tables[position]);

    // The extra column and row are extrapolated from the last two driver columns and rows.
    if (table.columns < 2 || table.rows < 2) {
        VXR::Log(EnumLogLevel::Error) << "Transform table size: [" << table.columns << ", " << table.rows
                                      << "] is below the minimum of: '2' columns and rows" << std::endl;
        return false;
    }
    const std::uint64_t pointCount = (std::uint64_t{table.columns} + 1) * (std::uint64_t{table.rows} + 1);
    if (pointCount > points.size()) {
        VXR::Log(EnumLogLevel::Error) << "Transform table size: [" << table.columns << ", " << table.rows
                                      << "] is exceeding the limit of: '" << points.size() << "' entries"
                                      << std::endl;
        return false;
    }
    // A 16-bit cell size holds up to 2^15; beyond it the size would come out as 0.
    if (table.blockWidthLog2 > kMaxBlockSizeLog2 || table.blockHeightLog2 > kMaxBlockSizeLog2) {
        VXR::Log(EnumLogLevel::Error) << "Transform table block size: [" << table.blockWidthLog2 << ", "
                                      << table.blockHeightLog2 << "] is exceeding the log2 limit of: '"
                                      << kMaxBlockSizeLog2 << "'" << std::endl;
        return false;
    }
    // Bounded by the point check above, so none of this overflows.
    const std::uint64_t entriesStart = sizeof(merval_transform_tables) + std::uint64_t{table.entryOffset};
    const std::uint64_t entriesEnd =
        entriesStart + sizeof(sclr_trf_entry) * std::uint64_t{table.columns} * std::uint64_t{table.rows};
    if (entriesEnd > readableSize) {
        VXR::Log(EnumLogLevel::Error) << "Transform table entries: [" << entriesStart << ", " << entriesEnd
                                      << ") are outside the driver data of: '" << readableSize << "' bytes"
                                      << std::endl;
        return false;
    }
    const auto* entries =
        reinterpret_cast<const sclr_trf_entry*>(reinterpret_cast<const unsigned char*>(&collection) + entriesStart);

    if (!forward) {
        TranscodeTableData(table, entries, info, points);
        return true;
    }
    m_Scratch.resize(points.size());
    TableInfo direct;
    TranscodeTableData(table, entries, direct, m_Scratch);
    return Triangulator().CreateInverseTable(direct, m_Scratch, info, points);
}

void TransformTranscoderTableBaseHelper::TranscodeTableData(
    const merval_transform_table& table, const sclr_trf_entry* entries, TableInfo& info, std::span<Point> points) const
{
    const std::size_t columns = table.columns;
    const std::size_t rows = table.rows;
    const std::size_t width = columns + 1;

    info.cellWidth = static_cast<std::uint16_t>(1U << table.blockWidthLog2);
    info.cellHeight = static_cast<std::uint16_t>(1U << table.blockHeightLog2);
    info.columnCount = static_cast<std::uint32_t>(width);
    info.rowCount = static_cast<std::uint32_t>(rows + 1);
    info.firstColumn = 0;
    info.firstRow = 0;
    info.pointCount = static_cast<std::uint32_t>(width * (rows + 1));
    info.srcWidth = m_DstResolution.width;
    info.srcHeight = m_DstResolution.height;
    info.dstWidth = m_SrcResolution.width;
    info.dstHeight = m_SrcResolution.height;

    Point* out = points.data();
    for (std::size_t r = 0; r < rows; ++r) {
        const sclr_trf_entry* in = entries + r * columns;
        Point* line = out + r * width;
        for (std::size_t c = 0; c < columns; ++c) {
            // One load per entry: assembling the coordinates byte by byte took twice as long.
            std::uint64_t v;
            std::memcpy(&v, in + c, sizeof v);
            line[c] = {DecodeRaw(static_cast<std::uint32_t>(v)), DecodeRaw(static_cast<std::uint32_t>(v >> 32))};
        }
        line[columns] = Extrapolate(line[columns - 1], line[columns - 2]);
    }
    // After the extra column, so the corner is extrapolated from it too.
    const Point* before = out + (rows - 2) * width;
    const Point* last = before + width;
    Point* extra = out + rows * width;
    for (std::size_t c = 0; c < width; ++c) {
        extra[c] = Extrapolate(last[c], before[c]);
    }
}

} // namespace VXR::ImagePipeline::Service::Impl
