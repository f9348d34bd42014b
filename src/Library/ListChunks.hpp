#pragma once

#include "VXR/Coordinate/Cartesian2D.hpp"

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

namespace VXR::ImagePipeline::Library {

constexpr std::size_t kListChunk = 256;

// List paths grow the list a chunk at a time and write their results in place: the chunk's
// zeros are still in the cache when they are overwritten, and nothing is copied afterwards.
// mapChunk(first input, count, first result) returns how many results it wrote. A short list
// goes point by point instead, mapOne(point, result) telling whether it mapped the point:
// growing a list is a call, and a chunk's setup would cost more than its points.
constexpr std::size_t kShortList = 4;

template <typename TMapChunk, typename TMapOne>
[[gnu::always_inline]] inline void AppendInChunks(std::span<const Coordinate::Cartesian2D> in,
    std::vector<Coordinate::Cartesian2D>& out, TMapChunk mapChunk, TMapOne mapOne)
{
    out.reserve(out.size() + in.size());
    if (in.size() <= kShortList) {
        for (const auto& point : in) {
            Coordinate::Cartesian2D result;
            if (mapOne(point, result)) {
                out.push_back(result);
            }
        }
        return;
    }
    for (std::size_t start = 0; start < in.size(); start += kListChunk) {
        const std::size_t n = std::min(kListChunk, in.size() - start);
        const std::size_t used = out.size();
        out.resize(used + n);
        out.resize(used + mapChunk(in.data() + start, n, out.data() + used));
    }
}

} // namespace VXR::ImagePipeline::Library
