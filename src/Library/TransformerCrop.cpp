/*
 * Maps a position in a crop window to one in the full image as (position × size + offset) / full
 * size. A single point goes through std::fma; a list goes through one shared loop that is built
 * twice, with the library call and with the processor's instruction, and the choice is made anew
 * for each batch. All these paths must keep the same formula and order of operations, or a point
 * would map differently depending on how it arrived.
 */
#include "Library/TransformerCrop.hpp"

#include "Library/ListChunks.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace VXR::ImagePipeline::Library {

namespace {

// 1 is the right or bottom edge here, so the full size itself divides; one rounding for
// offset + position × size, as every client computes it.
struct CropScale {
    double width;
    double height;
    double xOffset;
    double yOffset;
    double fullWidth;
    double fullHeight;

    // Converts the sizes and offsets once per list, so the loop has no conversions to repeat for
    // each point.
    explicit CropScale(const TransformTypeCrop& data)
        : width(static_cast<double>(data.width)),
          height(static_cast<double>(data.height)),
          xOffset(static_cast<double>(data.xOffset)),
          yOffset(static_cast<double>(data.yOffset)),
          fullWidth(static_cast<double>(data.fullWidth)),
          fullHeight(static_cast<double>(data.fullHeight))
    {}
};

using Points = std::vector<Coordinate::Cartesian2D>;

template <typename TMultiplyAdd>
[[gnu::always_inline]] inline void CropChunks(
    const CropScale& s, std::span<const Coordinate::Cartesian2D> in, Points& out, TMultiplyAdd multiplyAdd)
{
    // Inlined into each variant, so the multiply-add is too.
    AppendInChunks(in, out, [&](const Coordinate::Cartesian2D* p, std::size_t n, Coordinate::Cartesian2D* results)
                                __attribute__((always_inline)) {
        for (std::size_t i = 0; i < n; ++i) {
            results[i] = {multiplyAdd(p[i].x, s.width, s.xOffset) / s.fullWidth,
                multiplyAdd(p[i].y, s.height, s.yOffset) / s.fullHeight};
        }
        // A crop refuses no point, so the count written equals the count read.
        return n;
    },
        [&](const Coordinate::Cartesian2D& p, Coordinate::Cartesian2D& result) __attribute__((always_inline)) {
            result = {multiplyAdd(p.x, s.width, s.xOffset) / s.fullWidth, multiplyAdd(p.y, s.height, s.yOffset) / s.fullHeight};
            return true;
        });
}

void CropBaseline(const CropScale& s, std::span<const Coordinate::Cartesian2D> in, Points& out)
{
    // A plain a * b + c could round twice and differ from the other variant in the last bit.
    CropChunks(s, in, out, [](double a, double b, double c) { return std::fma(a, b, c); });
}

// Built for processors with the instruction; chosen only where the processor says it has it.
[[gnu::target("fma")]] void CropFma(const CropScale& s, std::span<const Coordinate::Cartesian2D> in, Points& out)
{
    // The lambda is a function of its own and needs the target too; without it the built-in could
    // turn into a call to the library.
    CropChunks(s, in, out, [](double a, double b, double c) __attribute__((target("fma"))) { return __builtin_fma(a, b, c); });
}

std::atomic<bool>& ForcedBaseline()
{
    static std::atomic<bool> forced{false};
    return forced;
}

// The processor is asked once per process, but the flag is read at each call, so the variant can
// be switched between batches.
bool UseFma()
{
    static const bool hasFma = __builtin_cpu_supports("fma") != 0;
    // Relaxed order is enough: the flag guards no other data, and a batch that still sees the old
    // value gets the same results.
    return hasFma && !ForcedBaseline().load(std::memory_order_relaxed);
}

} // namespace

bool TransformerCrop::TransformCoordinate(
    const TransformTypeCrop& data, const Coordinate::Cartesian2D& point, Coordinate::Cartesian2D& result, std::uint8_t)
{
    // With width 960, xOffset 480 and fullWidth 1920, x = 0.5 gives (480 + 480) / 1920 = 0.5, and
    // x = 1 gives 1440 / 1920 = 0.75, the window's right edge.
    result.x = std::fma(point.x, static_cast<double>(data.width), static_cast<double>(data.xOffset)) /
               static_cast<double>(data.fullWidth);
    result.y = std::fma(point.y, static_cast<double>(data.height), static_cast<double>(data.yOffset)) /
               static_cast<double>(data.fullHeight);
    return true;
}

void TransformerCrop::TransformBatch(
    const TransformTypeCrop& data, std::span<const Coordinate::Cartesian2D> in, std::vector<Coordinate::Cartesian2D>& out)
{
    const CropScale scale(data);
    (UseFma() ? CropFma : CropBaseline)(scale, in, out);
}

void TransformerCrop::ForceBaselineForTesting(bool baseline)
{
    ForcedBaseline().store(baseline, std::memory_order_relaxed);
}

} // namespace VXR::ImagePipeline::Library
