#pragma once

// A whole simulated device from one JSON file. Loading resets the device and builds the
// state the file describes; its timed driver updates start playing when the camera driver
// receives its first opening request. A process that has VXR_SIM_SCENARIO set in its
// environment loads that file when this library is loaded.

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
    // Stops the timed updates (and waits for the player to finish).
    static void Stop();
};

} // namespace SimDriver
