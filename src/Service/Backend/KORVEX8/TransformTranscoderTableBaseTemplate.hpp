#pragma once

#include "Common/Assert.hpp"
#include "Common/TransformTypeTable.hpp"
#include "Service/Backend/KORVEX8/MappedRecords.hpp"
#include "Service/Backend/KORVEX8/ResolutionData.hpp"
#include "Service/Backend/KORVEX8/TransformTranscoder.hpp"
#include "Service/Backend/KORVEX8/TransformTranscoderTableBaseHelper.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

namespace VXR::ImagePipeline::Service::Impl {

// One table of the record per descriptor of the edge, each from its own driver query.
template <typename TTableType>
class TransformTranscoderTableBaseTemplate final : private TransformTranscoderTableBaseHelper,
                                                   public TransformTranscoder<TTableType, merval_transform_tables> {
    using Transcoder = TransformTranscoder<TTableType, merval_transform_tables>;

public:
    using typename Transcoder::SetupData;

    // The resolutions are checked before the edge is added to the sub-graph.
    TransformTranscoderTableBaseTemplate(const SetupData& setup, const ResolutionData& resolutions)
        : TransformTranscoderTableBaseHelper(setup, resolutions), Transcoder(setup)
    {
        const std::size_t queries = setup.driverQueries.size();
        VXR::Assert(queries == TTableType::kTableCount, [&] {
            return "Unexpected number of driver query objects for transform table: '" + std::to_string(queries)
                   + "' != '" + std::to_string(unsigned{TTableType::kTableCount}) + "'";
        });
    }

private:
    bool TranscodeData(TTableType& record, const merval_transform_tables& collection, const TransformDesc& desc,
        bool forward, unsigned char index) override
    {
        VXR::Assert(index < TTableType::kTableCount, "Transform table index is beyond the record's tables");
        auto& table = record.tables[index];
        // Kept to 8 bits without wrapping: position 256 is not table 0.
        const auto position = static_cast<unsigned char>(
            std::min<std::uint64_t>(desc.index, std::numeric_limits<unsigned char>::max()));
        return this->TranscodeTable(table.info, table.points, collection, this->GetReadableSize(index), forward,
            position);
    }
};

} // namespace VXR::ImagePipeline::Service::Impl
