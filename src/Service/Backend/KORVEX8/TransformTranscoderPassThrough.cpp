#include "Service/Backend/KORVEX8/TransformTranscoderPassThrough.hpp"

#include "Common/Exception/Base.hpp"

namespace VXR::ImagePipeline::Service {

TransformTranscoderPassThrough::TransformTranscoderPassThrough(const SetupData& setup) : TransformTranscoder(setup) {}

bool TransformTranscoderPassThrough::Register(const GraphSystem::EdgeID& /*edge*/)
{
    return true;
}

bool TransformTranscoderPassThrough::Unregister(const GraphSystem::EdgeID& /*edge*/)
{
    return true;
}

bool TransformTranscoderPassThrough::Update()
{
    return true;
}

bool TransformTranscoderPassThrough::TranscodeData(VXR::TransformSystem::TransformTypePassThrough& /*record*/,
    const VXR::TransformSystem::TransformTypePassThrough& /*data*/, const TransformDesc& /*desc*/, bool /*forward*/,
    unsigned char /*index*/)
{
    throw VXR::Exception::Base("TranscodeData called on TransformTranscoderPassThrough");
}

} // namespace VXR::ImagePipeline::Service
