#pragma once

// A whole simulated device from one JSON file. Loading resets the device and builds the
// state the file describes; its timed driver updates start playing when the camera driver
// receives its first opening request. A process that has VXR_SIM_SCENARIO set in its
// environment loads that file when this library is loaded; with VXR_SIM_CONTROL set too, it
// plays updates when asked on that socket (see ControlClient.hpp).

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace SimDriver {

class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Scenario {
public:
    // Throws ScenarioError with the file, the JSON path of the bad value and what is wrong.
    static void LoadFile(const std::string& path);
    static void LoadText(const std::string& json);
    // Applies update `index` of the loaded scenario now, timed or not; an update without a
    // time is played only this way. Gives the time its notification went out. Throws
    // ScenarioError for an index the scenario lacks.
    static std::chrono::steady_clock::time_point PlayUpdate(std::size_t index);
    // Stops the timed updates (and waits for the player to finish); no update plays after it.
    static void Stop();
};

} // namespace SimDriver
