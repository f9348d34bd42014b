#pragma once

#include "VXR/Coordinate/Cartesian2D.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace VXR::Tools::Client {

// An edge as the user wrote it: "src->dst", or "src<->dst" for both directions; node names
// as the graph prints them ("yuv[0]"), where "[0]" may be left out.
struct EdgeArgument {
    std::string text;
    std::string src;
    std::string dst;
    bool bothWays = false;
};

struct ClientOptions {
    std::string socket = "/tmp/vxr-daemon.sock";
    std::string plugin;
    bool subscribeAll = false;
    std::vector<EdgeArgument> subscriptions;
    std::optional<std::pair<std::string, std::string>> map;
    std::vector<Coordinate::Cartesian2D> points;
    std::vector<EdgeArgument> waitUpdates;
    std::chrono::milliseconds timeout{10000};
    double tolerance = 1e-3;
};

// The usage text, for --help and after a wrong argument.
const char* Usage();

// The options, or none with a message on standard error; `help` is set for --help.
std::optional<ClientOptions> ParseOptions(int argc, char** argv, bool& help);

// "sensor" -> "sensor[0]"; other names as they are.
std::string NodeName(const std::string& text);

} // namespace VXR::Tools::Client
