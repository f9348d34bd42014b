#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace VXR::ImagePipeline::Service {

// The driver's fixed-size text fields. A driver may fill a field to its last byte without a
// terminating NUL, so a read never goes past the field.
template <std::size_t N>
std::string ReadFixedText(const char (&field)[N])
{
    const auto* end = std::find(field, field + N, '\0');
    return std::string(field, end);
}

// Writes at most N - 1 characters and zeroes the rest, so the driver always finds a NUL.
template <std::size_t N>
void WriteFixedText(char (&field)[N], std::string_view text)
{
    const std::size_t length = std::min(text.size(), N - 1);
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), length);
}

} // namespace VXR::ImagePipeline::Service
