/*
 * A width and height pair, 0 by 0 until set, compared memberwise.
 */
#pragma once

#include <cstdint>

namespace VXR {

struct Resolution {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const Resolution&, const Resolution&) = default;
};

} // namespace VXR
