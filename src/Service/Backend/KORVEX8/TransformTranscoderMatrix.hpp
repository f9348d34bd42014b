#pragma once

#include "Common/TransformTypeMatrix.hpp"
#include "Service/Backend/KORVEX8/MappedRecords.hpp"
#include "Service/Backend/KORVEX8/ResolutionData.hpp"
#include "Service/Backend/KORVEX8/TransformTranscoder.hpp"

#include "VXR/Resolution.hpp"

namespace VXR::ImagePipeline::Service {

// The driver's fixed-point matrix of a rotation or blending step, in normalised coordinates.
class TransformTranscoderMatrix final
    : public TransformTranscoder<VXR::ImagePipeline::TransformTypeMatrix, merval_transform_matrix> {
public:
    // Throws when the resolution table lacks the edge's source or destination node.
    TransformTranscoderMatrix(const SetupData& setup, const ResolutionData& resolutions);

private:
    // Throws on a step name without a matrix rule and on a matrix that cannot be inverted.
    bool TranscodeData(VXR::ImagePipeline::TransformTypeMatrix& record, const merval_transform_matrix& collection,
        const TransformDesc& desc, bool forward, unsigned char index) override;

    VXR::Resolution m_SrcResolution;
    VXR::Resolution m_DstResolution;
};

} // namespace VXR::ImagePipeline::Service
