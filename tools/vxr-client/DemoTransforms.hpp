#pragma once

#include "Common/TransformTypeCrop.hpp"
#include "Common/TransformTypeMatrix.hpp"
#include "Common/TransformTypeTable.hpp"

#include "VXR/GraphSystem/EdgeID.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VXR::Tools::Client {

// One edge's transform data as the daemon would publish it: the packet's bytes, ready to send.
struct DemoEdge {
    GraphSystem::EdgeID edge;
    std::uint64_t transformTypeID = 0;
    std::string transformTypeName;
    std::uint64_t packetTypeID = 0;
    std::shared_ptr<const std::vector<std::byte>> packet;
};

// A small pipeline of a 1920 x 1080 camera: the sensor picture is dewarped into the YUV picture
// (a table), scaled into a 1280 x 720 overlay with a 1.25 x digital zoom (a matrix), and the
// overlay is placed as a window into the encoded 1920 x 1080 picture (a crop). The way back
// exists for the matrix and the crop; the dewarp table has no inverse here.
std::vector<DemoEdge> MakeDemoEdges();

} // namespace VXR::Tools::Client
