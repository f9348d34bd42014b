#pragma once

// Which driver update a record came from, told by how its data moves a point. The device starts
// with mark 0; update i carries mark i + 1. The table shifts the picture by whole pixels,
// m % kRow to the right and m / kRow down; a table's pixels span its picture's size less one.
// The daemon keeps only the linear part of the rotation step's matrix, so the matrix scales the
// picture about its centre by 1 + m / kScaleSteps, which the driver's 16.16 values hold exactly.
// Either way the daemon's inverse gives the same mark.

#include <boost/json.hpp>

#include <cmath>
#include <cstdint>
#include <optional>

namespace VXR::ImagePipeline::Bench {

class UpdateMark {
public:
    // Keeps every shift well inside a 1920x1080 picture for its centre.
    static constexpr std::uint64_t kRow = 400;
    static constexpr double kScaleSteps = 4096;

    static std::uint64_t OfUpdate(std::uint64_t update) { return update + 1; }

    // x' = x + dx, y' = y + dy, as a table's affine map.
    static boost::json::array Shift(std::uint64_t mark)
    {
        return {1, 0, 0, 1, static_cast<double>(mark % kRow), static_cast<double>(mark / kRow)};
    }

    // The driver's matrix of the rotation step.
    static boost::json::array Scale(std::uint64_t mark)
    {
        const double s = 1 + static_cast<double>(mark) / kScaleSteps;
        return {s, 0, 0, s, 0, 0};
    }

    // The mark of a move by (dx, dy) pixels either way; none for a move that is no mark's.
    static std::optional<std::uint64_t> ReadShift(double dx, double dy)
    {
        const auto x = Whole(std::abs(dx));
        const auto y = Whole(std::abs(dy));
        if (!x || !y || *x >= kRow || *y >= kRow) {
            return std::nullopt;
        }
        return *y * kRow + *x;
    }

    // The mark of a scale about the centre, or of its inverse, that made `ratio` of a point's
    // distance from the centre.
    static std::optional<std::uint64_t> ReadScale(double ratio)
    {
        if (!(ratio > 0)) {
            return std::nullopt;
        }
        const double s = ratio >= 1 ? ratio : 1 / ratio;
        return Whole((s - 1) * kScaleSteps);
    }

private:
    // What the client's single-precision mapping and the inverses may add to a whole mark.
    static constexpr double kSlack = 0.05;

    static std::optional<std::uint64_t> Whole(double value)
    {
        const double whole = std::round(value);
        if (!(std::abs(value - whole) <= kSlack) || whole < 0 || whole > 1e12) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(whole);
    }
};

} // namespace VXR::ImagePipeline::Bench
