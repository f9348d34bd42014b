#pragma once

#include <cstdint>

namespace VXR::Network {

// A client connection of the daemon; at most 255 are open at once.
using ConnectionID = std::uint8_t;

} // namespace VXR::Network
