#pragma once

#include "VXR/Coordinate/Cartesian2D.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <type_traits>

namespace VXR::ImagePipeline {

// A 3x3 matrix, stored column by column (element (r, c) is m[3c + r]), with the pixel sizes of
// the images it maps between; a size of 0 means not given. Sent to clients byte for byte.
// Every operation that makes a new matrix leaves its sizes 0: the writers set them.
struct TransformTypeMatrix {
    std::array<double, 9> m{};
    std::uint32_t srcWidth = 0;
    std::uint32_t srcHeight = 0;
    std::uint32_t dstWidth = 0;
    std::uint32_t dstHeight = 0;

    // x' = a·x + b·y + e, y' = c·x + d·y + f; the sizes stay.
    void Set(double a, double b, double c, double d, double e, double f);

    double GetDeterminant() const;
    // The cofactors, not transposed.
    TransformTypeMatrix GetAdjugate() const;
    TransformTypeMatrix GetTranspose() const;
    // Throws "ASSERT: Transformation matrix is not invertible!" when the determinant is 0 or not
    // finite, or the inverse would hold a value that is not finite.
    TransformTypeMatrix GetInverse() const;
    // This matrix applied after a translation by (tx, ty).
    TransformTypeMatrix Translate(double tx, double ty) const;

    TransformTypeMatrix operator*(double s) const;
    TransformTypeMatrix operator*(const TransformTypeMatrix& o) const;
    // The affine part applied to the point, each result rounded to single precision.
    Coordinate::Cartesian2D operator*(const Coordinate::Cartesian2D& p) const
    {
        const auto x = static_cast<float>(m[0] * p.x + m[3] * p.y + m[6]);
        const auto y = static_cast<float>(m[1] * p.x + m[4] * p.y + m[7]);
        return {static_cast<double>(x), static_cast<double>(y)};
    }

    static const TransformTypeMatrix& Identity();
};

static_assert(sizeof(TransformTypeMatrix) == 88);
static_assert(offsetof(TransformTypeMatrix, m) == 0);
static_assert(offsetof(TransformTypeMatrix, srcWidth) == 72);
static_assert(offsetof(TransformTypeMatrix, srcHeight) == 76);
static_assert(offsetof(TransformTypeMatrix, dstWidth) == 80);
static_assert(offsetof(TransformTypeMatrix, dstHeight) == 84);
static_assert(std::is_trivially_copyable_v<TransformTypeMatrix>);

std::ostream& operator<<(std::ostream& os, const TransformTypeMatrix& matrix);

} // namespace VXR::ImagePipeline
