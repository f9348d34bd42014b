#pragma once

#include "Service/Backend/KORVEX8/TransformDesc.hpp"

#include "VXR/GraphSystem/Space.hpp"

#include <string>
#include <vector>

namespace VXR::ImagePipeline::Service {

// One bidirectional graph edge; its transforms are applied in order.
struct TransformEdge {
    std::string name;
    std::vector<TransformDesc> transformDescs;
    std::string srcNodeName;
    VXR::SpaceIndex srcSpaceIndex = 0;
    std::string dstNodeName;
    VXR::SpaceIndex dstSpaceIndex = 0;

    friend bool operator==(const TransformEdge&, const TransformEdge&) = default;
};

} // namespace VXR::ImagePipeline::Service
