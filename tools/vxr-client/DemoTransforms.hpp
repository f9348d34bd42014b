#pragma once

#include "VXR/GraphSystem/EdgeID.hpp"
#include "VXR/PluginSystem/Service/PluginAPI.hpp"
#include "VXR/Resolution.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace VXR::Tools::Client {

// One edge and the transform data the daemon publishes for it.
struct DemoEdge {
    GraphSystem::EdgeID edge;
    std::uint64_t transformTypeID = 0;
    std::string transformTypeName;
    std::size_t packetBytes = 0;
    // Publishes the edge's record; on the daemon's core thread.
    std::function<bool(const PluginSystem::Service::PluginAPI&)> publish;
};

// A small pipeline of a 1920 x 1080 camera: the sensor picture is dewarped into the YUV picture
// (a table), scaled into a 1280 x 720 overlay with a 1.25 x digital zoom (a matrix), and the
// overlay is placed as a window into the encoded 1920 x 1080 picture (a crop). The way back
// exists for the matrix and the crop; the dewarp table has no inverse here.
std::vector<DemoEdge> MakeDemoEdges();
Resolution GetDemoResolution(const GraphSystem::NodeID& node);

// The daemon's handlers of the demo's transform types; on the daemon's core thread.
void RegisterDemoTypes(const PluginSystem::Service::PluginAPI& api);
void UnregisterDemoTypes(const PluginSystem::Service::PluginAPI& api);

} // namespace VXR::Tools::Client
