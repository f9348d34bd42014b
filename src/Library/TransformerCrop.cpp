#include "Library/TransformerCrop.hpp"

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

// Room first, then each result written once: a resize would write every one twice.
void CropBaseline(const CropScale& s, std::span<const Coordinate::Cartesian2D> in, Points& out)
{
    for (const auto& p : in) {
        out.push_back({std::fma(p.x, s.width, s.xOffset) / s.fullWidth, std::fma(p.y, s.height, s.yOffset) / s.fullHeight});
    }
}

// Built for processors with the instruction; chosen only where the processor says it has it.
[[gnu::target("fma")]] void CropFma(const CropScale& s, std::span<const Coordinate::Cartesian2D> in, Points& out)
{
    for (const auto& p : in) {
        out.push_back(
            {__builtin_fma(p.x, s.width, s.xOffset) / s.fullWidth, __builtin_fma(p.y, s.height, s.yOffset) / s.fullHeight});
    }
}

std::atomic<bool>& ForcedBaseline()
{
    static std::atomic<bool> forced{false};
    return forced;
}

bool UseFma()
{
    static const bool hasFma = __builtin_cpu_supports("fma") != 0;
    return hasFma && !ForcedBaseline().load(std::memory_order_relaxed);
}

} // namespace

bool TransformerCrop::TransformCoordinate(
    const TransformTypeCrop& data, const Coordinate::Cartesian2D& point, Coordinate::Cartesian2D& result, std::uint8_t)
{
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
    out.reserve(out.size() + in.size());
    (UseFma() ? CropFma : CropBaseline)(scale, in, out);
}

void TransformerCrop::ForceBaselineForTesting(bool baseline)
{
    ForcedBaseline().store(baseline, std::memory_order_relaxed);
}

} // namespace VXR::ImagePipeline::Library
