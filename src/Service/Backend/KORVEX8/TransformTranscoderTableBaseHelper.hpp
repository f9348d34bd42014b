#pragma once

#include "Common/Point.hpp"
#include "Common/TableInfo.hpp"
#include "Service/Backend/KORVEX8/MappedRecords.hpp"
#include "Service/Backend/KORVEX8/ResolutionData.hpp"
#include "Service/Backend/KORVEX8/TranscoderSetupData.hpp"

#include "VXR/Resolution.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace VXR::ImagePipeline::Service::Impl {

// The conversion of the driver's tables into transform tables, the same for every table shape.
class TransformTranscoderTableBaseHelper {
protected:
    // Throws when the resolution table lacks the edge's source or destination node.
    TransformTranscoderTableBaseHelper(const TranscoderSetupDataBase& setup, const ResolutionData& resolutions);
    ~TransformTranscoderTableBaseHelper() = default;
    TransformTranscoderTableBaseHelper(const TransformTranscoderTableBaseHelper&) = delete;
    TransformTranscoderTableBaseHelper& operator=(const TransformTranscoderTableBaseHelper&) = delete;

    // Converts driver table `position` of the collection, whose mapping has `readableSize` bytes,
    // into the output table: directly for the reverse direction, inverted for the forward one.
    // False, having logged why, when the driver's table does not fit.
    bool TranscodeTable(TableInfo& info, std::span<Point> points, const merval_transform_tables& collection,
        std::size_t readableSize, bool forward, unsigned char position);

    // Expects a checked descriptor: at least two columns and rows, a grid that fits the points,
    // log2 block sizes up to 15 and its columns x rows entries readable.
    void TranscodeTableData(const merval_transform_table& table, const sclr_trf_entry* entries, TableInfo& info,
        std::span<Point> points) const;

private:
    VXR::Resolution m_DstResolution;
    VXR::Resolution m_SrcResolution;
    // Reused by every inverse conversion: the large tables take over a megabyte.
    std::vector<Point> m_Scratch;
};

} // namespace VXR::ImagePipeline::Service::Impl
