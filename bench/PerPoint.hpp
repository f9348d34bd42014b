#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

namespace VXR::ImagePipeline::Bench {

// Items per second inverted is seconds per item; the console prints it with an "ns" suffix.
inline void ReportPerPoint(benchmark::State& state, std::size_t points)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(points));
    state.counters["ns_per_point"] = benchmark::Counter(
        static_cast<double>(points), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace VXR::ImagePipeline::Bench
