#pragma once

// Asks the simulated driver in the daemon's process to play an update of its scenario.

#include "SimDriver/ControlClient.hpp"

#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace VXR::ImagePipeline::Bench {

// The notification's time as the driver gives it with its answer.
inline std::optional<std::chrono::steady_clock::time_point> PlayUpdate(const std::string& control, std::size_t update)
{
    const auto answer = SimDriver::ControlClient::Send(control, "update " + std::to_string(update));
    std::int64_t ns = 0;
    if (!answer || answer->rfind("ok ", 0) != 0 ||
        std::from_chars(answer->data() + 3, answer->data() + answer->size(), ns).ec != std::errc()) {
        return std::nullopt;
    }
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

} // namespace VXR::ImagePipeline::Bench
