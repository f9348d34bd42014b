/*
 * Fills the driver's transform record and renders it and its type as text for the log, going
 * through the fixed-text helpers whenever the step name is read or written.
 */
#include "Service/Backend/KORVEX8/TransformInfo.hpp"

#include "Service/Backend/KORVEX8/FixedText.hpp"

namespace VXR::ImagePipeline::Service {

const char* ToString(merval_transform_type type)
{
    // Without a default label, a compiler that checks enum switches can point out an enumerator
    // missing here. A number outside the list, which the driver could still deliver, reaches the
    // return below.
    switch (type) {
    case MERVAL_TYPE_MATRIX:
        return "MERVAL_TYPE_MATRIX";
    case MERVAL_TYPE_TABLE:
        return "MERVAL_TYPE_TABLE";
    case MERVAL_TYPE_MULTIVIEW:
        return "MERVAL_TYPE_MULTIVIEW";
    case MERVAL_TYPE_NO_TRANSFORM:
        return "MERVAL_TYPE_NO_TRANSFORM";
    case MERVAL_TYPE_LAST:
        return "MERVAL_TYPE_LAST";
    }
    return "UNKNOWN";
}

TransformInfo TransformInfo::Make(std::int32_t channel, std::string_view stepName, std::int32_t transformChannel)
{
    TransformInfo info;
    info.channel = channel;
    info.SetStepName(stepName);
    info.transformChannel = transformChannel;
    return info;
}

std::string TransformInfo::GetStepName() const
{
    return ReadFixedText(stepName);
}

void TransformInfo::SetStepName(std::string_view name)
{
    WriteFixedText(stepName, name);
}

std::string TransformInfo::ToString() const
{
    return "StepName: '" + GetStepName() + "', Channel: '" + std::to_string(channel) + "', TransformChannel: '" +
           std::to_string(transformChannel) + "'";
}

} // namespace VXR::ImagePipeline::Service
