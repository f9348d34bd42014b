#pragma once

#include "VXR/GraphSystem/Space.hpp"
#include "VXR/Resolution.hpp"

#include <map>
#include <string>
#include <utility>

namespace VXR::ImagePipeline::Service {

// The picture size of each graph node, by node name and space index; the first size found for
// a node is the one kept.
using ResolutionData = std::map<std::pair<std::string, VXR::SpaceIndex>, VXR::Resolution>;

} // namespace VXR::ImagePipeline::Service
