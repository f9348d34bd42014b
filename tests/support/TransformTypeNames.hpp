#pragma once

#include <string>
#include <vector>

namespace VXR::Testing {

// The client role's transform types as the compiler spells them, in registration order.
inline const std::vector<std::string>& TransformTypeNames()
{
    static const std::vector<std::string> names = {
        "VXR::ImagePipeline::TransformTypeBuiltin",
        "VXR::ImagePipeline::TransformTypeTable<33024, 1>",
        "VXR::ImagePipeline::TransformTypeTable<33024, 2>",
        "VXR::ImagePipeline::TransformTypeTable<33024, 4>",
        "VXR::ImagePipeline::TransformTypeTable<151917, 1>",
        "VXR::ImagePipeline::TransformTypeTable<151917, 2>",
        "VXR::ImagePipeline::TransformTypeTable<151917, 4>",
        "VXR::ImagePipeline::TransformTypeMatrix",
        "VXR::ImagePipeline::TransformTypeCrop",
    };
    return names;
}

} // namespace VXR::Testing
