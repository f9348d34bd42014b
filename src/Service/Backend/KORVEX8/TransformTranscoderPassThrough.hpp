#pragma once

#include "Common/TransformSystem/TransformTypePassThrough.hpp"
#include "Service/Backend/KORVEX8/TransformTranscoder.hpp"

#include "VXR/GraphSystem/EdgeID.hpp"

namespace VXR::ImagePipeline::Service {

// An edge that changes nothing: it is in the graph, but nothing is asked of the driver and
// nothing is published for it.
class TransformTranscoderPassThrough final
    : public TransformTranscoder<VXR::TransformSystem::TransformTypePassThrough,
          VXR::TransformSystem::TransformTypePassThrough> {
public:
    explicit TransformTranscoderPassThrough(const SetupData& setup);

    bool Register(const GraphSystem::EdgeID& edge) override;
    bool Unregister(const GraphSystem::EdgeID& edge) override;
    bool Update() override;

private:
    // Never called: nothing here makes a record. Throws.
    bool TranscodeData(VXR::TransformSystem::TransformTypePassThrough& record,
        const VXR::TransformSystem::TransformTypePassThrough& data, const TransformDesc& desc, bool forward,
        unsigned char index) override;
};

} // namespace VXR::ImagePipeline::Service
