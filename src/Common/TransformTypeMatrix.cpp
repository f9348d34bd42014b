/*
 * Does the arithmetic of 3x3 matrices and prints them row by row. Set overwrites the elements in
 * place, while the other operations build a new matrix and leave their operands alone. Inversion
 * combines several of them: determinant, cofactors, transpose and scaling.
 */
#include "Common/TransformTypeMatrix.hpp"

#include "Common/Assert.hpp"
#include "Common/PrinterHelper/TablePrinter.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace VXR::ImagePipeline {

namespace {
constexpr std::size_t At(std::size_t row, std::size_t column)
{
    // Row 0, column 2 is index 6, the x translation of an affine matrix.
    return 3 * column + row;
}
} // namespace

void TransformTypeMatrix::Set(double a, double b, double c, double d, double e, double f)
{
    // Listed by columns, so b and c seem swapped; the bottom row becomes 0, 0, 1.
    m = {a, c, 0.0, b, d, 0.0, e, f, 1.0};
}

double TransformTypeMatrix::GetDeterminant() const
{
    // Expanded along the top row, m[0], m[3], m[6].
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[3] * (m[1] * m[8] - m[2] * m[7]) + m[6] * (m[1] * m[5] - m[2] * m[4]);
}

TransformTypeMatrix TransformTypeMatrix::GetAdjugate() const
{
    TransformTypeMatrix r;
    // Each entry is the cofactor of the element at the same index; where its sign is negative, the
    // two products are swapped instead.
    r.m = {
        m[4] * m[8] - m[5] * m[7],
        m[5] * m[6] - m[3] * m[8],
        m[3] * m[7] - m[4] * m[6],
        m[2] * m[7] - m[1] * m[8],
        m[0] * m[8] - m[2] * m[6],
        m[1] * m[6] - m[0] * m[7],
        m[1] * m[5] - m[2] * m[4],
        m[2] * m[3] - m[0] * m[5],
        m[0] * m[4] - m[1] * m[3],
    };
    return r;
}

TransformTypeMatrix TransformTypeMatrix::GetTranspose() const
{
    TransformTypeMatrix r;
    for (std::size_t row = 0; row < 3; ++row) {
        for (std::size_t column = 0; column < 3; ++column) {
            r.m[At(column, row)] = m[At(row, column)];
        }
    }
    return r;
}

TransformTypeMatrix TransformTypeMatrix::GetInverse() const
{
    const double det = GetDeterminant();
    // A NaN or infinite determinant, or one so small that its reciprocal overflows, gives no
    // usable inverse: it would come out as NaNs, infinities or zeros.
    VXR::Assert(det != 0.0 && std::isfinite(det), "Transformation matrix is not invertible!");
    // For x' = 2x + 6, y' = 4y the determinant is 8 and the cofactor at index 2 is -24. The
    // transpose moves it to index 6, and scaling gives -3, as in x = 0.5x' - 3.
    const TransformTypeMatrix inverse = GetAdjugate().GetTranspose() * (1.0 / det);
    VXR::Assert(std::all_of(inverse.m.begin(), inverse.m.end(), [](double v) { return std::isfinite(v); }),
        "Transformation matrix is not invertible!");
    return inverse;
}

TransformTypeMatrix TransformTypeMatrix::Translate(double tx, double ty) const
{
    // A copy, so the shared identity stays unchanged.
    TransformTypeMatrix translation = Identity();
    translation.m[6] = tx;
    translation.m[7] = ty;
    // On the right, the translation meets the point first: a matrix that doubles x, translated by
    // 5, ends with m[6] = 10.
    return *this * translation;
}

TransformTypeMatrix TransformTypeMatrix::operator*(double s) const
{
    TransformTypeMatrix r;
    for (std::size_t i = 0; i < m.size(); ++i) {
        r.m[i] = m[i] * s;
    }
    return r;
}

TransformTypeMatrix TransformTypeMatrix::operator*(const TransformTypeMatrix& o) const
{
    TransformTypeMatrix r;
    for (std::size_t row = 0; row < 3; ++row) {
        for (std::size_t column = 0; column < 3; ++column) {
            // From the first product, not from +0.0: a sum of negative zeros stays -0.
            double sum = m[At(row, 0)] * o.m[At(0, column)];
            for (std::size_t k = 1; k < 3; ++k) {
                sum += m[At(row, k)] * o.m[At(k, column)];
            }
            r.m[At(row, column)] = sum;
        }
    }
    return r;
}

const TransformTypeMatrix& TransformTypeMatrix::Identity()
{
    // Built once, on the first call, even when several threads arrive together.
    static const TransformTypeMatrix identity = [] {
        TransformTypeMatrix i;
        i.m = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
        return i;
    }();
    return identity;
}

namespace {
struct MatrixRow {
    double a;
    double b;
    double c;

    // No titles, so the printer draws a separator around every matrix row.
    static std::vector<std::string> GetTitles() { return {}; }
    std::vector<std::string> GetValues() const { return TablePrinter::ToTexts(a, b, c); }
};
} // namespace

std::ostream& operator<<(std::ostream& os, const TransformTypeMatrix& matrix)
{
    const auto& m = matrix.m;
    // Storage runs by columns, so a printed row takes every third element; the image sizes are not
    // printed.
    const std::vector<MatrixRow> rows = {{m[0], m[3], m[6]}, {m[1], m[4], m[7]}, {m[2], m[5], m[8]}};
    if (!TablePrinter::Print(rows, os)) {
        os << "[ERROR]" << std::endl;
    }
    return os;
}

} // namespace VXR::ImagePipeline
