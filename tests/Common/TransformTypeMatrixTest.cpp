#include "Common/TransformTypeMatrix.hpp"

#include "Common/Exception/Base.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <sstream>
#include <vector>

namespace {

using VXR::ImagePipeline::TransformTypeMatrix;

VXR::Coordinate::Cartesian2D Cartesian2D(double x, double y)
{
    return {x, y};
}
TransformTypeMatrix Make(std::array<double, 9> m)
{
    TransformTypeMatrix matrix;
    matrix.m = m;
    return matrix;
}

TransformTypeMatrix Affine(double a, double b, double c, double d, double e, double f)
{
    TransformTypeMatrix matrix;
    matrix.Set(a, b, c, d, e, f);
    return matrix;
}

TEST(TransformTypeMatrixTest, NewRecordIsZero)
{
    const TransformTypeMatrix matrix;
    const auto bytes = std::bit_cast<std::array<std::uint8_t, sizeof(TransformTypeMatrix)>>(matrix);
    for (auto b : bytes) {
        EXPECT_EQ(b, 0);
    }
}

TEST(TransformTypeMatrixTest, SetKeepsSizesAndMapsPoints)
{
    TransformTypeMatrix matrix;
    matrix.srcWidth = 1920;
    matrix.dstHeight = 1080;
    matrix.Set(1, 0, 0, 1, 5, 7);
    EXPECT_EQ(matrix.m, (std::array<double, 9>{1, 0, 0, 0, 1, 0, 5, 7, 1}));
    EXPECT_EQ(matrix.srcWidth, 1920U);
    EXPECT_EQ(matrix.dstHeight, 1080U);
    EXPECT_EQ(matrix * Cartesian2D(1, 2), Cartesian2D(6, 9));

    matrix.Set(2, 3, 5, 7, 11, 13);
    EXPECT_EQ(matrix * Cartesian2D(1, 2), Cartesian2D(2 + 6 + 11, 5 + 14 + 13));
}

TEST(TransformTypeMatrixTest, PointProductRoundsToSinglePrecision)
{
    // Values whose double result is not a float: a build that loses the rounding fails here.
    const auto p = TransformTypeMatrix::Identity() * Cartesian2D(0.1, 0.2);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(p.x), 0x3fb99999a0000000ULL);
    EXPECT_EQ(p.x, static_cast<double>(0.1F));
    EXPECT_EQ(p.y, static_cast<double>(0.2F));

    const auto q = Make({0.3, 0, 0, 0.7, 1, 0, 0.1, 0, 1}) * Cartesian2D(0.1234567891234, 0.3);
    EXPECT_EQ(q.x, 0.34703704714775085);
    EXPECT_EQ(q.y, static_cast<double>(0.3F));
}

TEST(TransformTypeMatrixTest, AdjugateDeterminantAndInverse)
{
    const auto matrix = Make({1, 2, 3, 4, 5, 6, 7, 8, 10});
    EXPECT_EQ(matrix.GetAdjugate().m, (std::array<double, 9>{2, 2, -3, 4, -11, 6, -3, 6, -3}));
    EXPECT_EQ(matrix.GetDeterminant(), -3.0);

    const auto inverse = matrix.GetInverse();
    const auto expected = matrix.GetAdjugate().GetTranspose() * (1.0 / -3.0);
    EXPECT_EQ(inverse.m, expected.m);
    const auto product = matrix * inverse;
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_NEAR(product.m[i], TransformTypeMatrix::Identity().m[i], 1e-12) << i;
    }
}

TEST(TransformTypeMatrixTest, InverseHasNoSizes)
{
    auto matrix = Affine(2, 0, 0, 2, 0, 0);
    matrix.srcWidth = matrix.srcHeight = matrix.dstWidth = matrix.dstHeight = 640;
    const auto inverse = matrix.GetInverse();
    EXPECT_EQ(inverse.m, (std::array<double, 9>{0.5, 0, 0, 0, 0.5, 0, 0, 0, 1}));
    EXPECT_EQ(inverse.srcWidth, 0U);
    EXPECT_EQ(inverse.srcHeight, 0U);
    EXPECT_EQ(inverse.dstWidth, 0U);
    EXPECT_EQ(inverse.dstHeight, 0U);
}

TEST(TransformTypeMatrixTest, MatricesWithoutAUsableInverseAreRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        TransformTypeMatrix matrix;
    };
    const std::vector<Case> cases = {
        {"all zero", Make({})},
        {"proportional columns", Make({1, 2, 0, 2, 4, 0, 0, 0, 1})},
        {"a NaN element", Affine(1, 0, 0, 1, nan, 0)},
        {"an infinite element", Affine(inf, 0, 0, 1, 0, 0)},
        {"determinant overflows", Affine(1e300, 0, 0, 1e300, 0, 0)},
        {"reciprocal of the determinant overflows", Affine(1e-320, 0, 0, 1, 0, 0)},
        {"a cofactor overflows", Make({1, 0, 0, 1e200, 1e-200, 0, 0, 0, 1e200})},
    };
    for (const auto& c : cases) {
        try {
            const auto inverse = c.matrix.GetInverse();
            ADD_FAILURE() << c.name << ": inverted, m0 = " << inverse.m[0];
        } catch (const VXR::Exception::Base& e) {
            EXPECT_STREQ(e.what(), "ASSERT: Transformation matrix is not invertible!") << c.name;
        }
    }
    // No tolerance: nearly singular is still invertible.
    EXPECT_NO_THROW((void)Affine(1e-300, 0, 0, 1, 0, 0).GetInverse());
}

TEST(TransformTypeMatrixTest, ProductTransposeAndTranslate)
{
    const auto a = Make({1, 2, 3, 4, 5, 6, 7, 8, 9});
    const auto b = Make({9, 8, 7, 6, 5, 4, 3, 2, 1});
    // Rows of a: (1 4 7), (2 5 8), (3 6 9); columns of b: (9 8 7), (6 5 4), (3 2 1).
    EXPECT_EQ((a * b).m, (std::array<double, 9>{90, 114, 138, 54, 69, 84, 18, 24, 30}));
    EXPECT_EQ(a.GetTranspose().m, (std::array<double, 9>{1, 4, 7, 2, 5, 8, 3, 6, 9}));

    EXPECT_EQ(TransformTypeMatrix::Identity().Translate(3, -4).m, Affine(1, 0, 0, 1, 3, -4).m);
    // The translation comes first, then the scaling.
    const auto scaled = Affine(2, 0, 0, 2, 0, 0).Translate(1, 1);
    EXPECT_EQ(scaled * Cartesian2D(0, 0), Cartesian2D(2, 2));
    auto sized = Affine(2, 0, 0, 2, 0, 0);
    sized.srcWidth = 10;
    EXPECT_EQ(sized.Translate(0, 0).srcWidth, 0U);
}

TEST(TransformTypeMatrixTest, ProductsKeepNegativeZeros)
{
    // Each sum starts from its first product: +0.0 + -0.0 would be +0.0.
    const double z = -0.0;
    const auto zeros = Make({z, z, z, z, z, z, z, z, z});
    const auto affine = Make({z, z, z, z, z, z, z, z, 1});
    struct Case {
        const char* name;
        TransformTypeMatrix product;
        std::array<double, 9> expected;
    };
    const std::vector<Case> cases = {
        {"identity times zeros", TransformTypeMatrix::Identity() * zeros, zeros.m},
        {"zeros times identity", zeros * TransformTypeMatrix::Identity(), zeros.m},
        {"translation by zero", affine.Translate(0, 0), {z, z, 0, z, z, 0, z, z, 1}},
    };
    using Bits = std::array<std::uint64_t, 9>;
    for (const auto& c : cases) {
        EXPECT_EQ(std::bit_cast<Bits>(c.product.m), std::bit_cast<Bits>(c.expected)) << c.name;
    }
    std::ostringstream text;
    text << affine.Translate(0, 0);
    EXPECT_NE(text.str().find("| -0 | -0 | -0 | \n"), std::string::npos) << text.str();
}

TEST(TransformTypeMatrixTest, PrintsAsTable)
{
    std::ostringstream text;
    text << TransformTypeMatrix::Identity();
    EXPECT_EQ(text.str(),
        "|---|---|---|\n"
        "| 1 | 0 | 0 | \n"
        "|---|---|---|\n"
        "| 0 | 1 | 0 | \n"
        "|---|---|---|\n"
        "| 0 | 0 | 1 | \n"
        "|---|---|---|\n");

    std::ostringstream wide;
    wide << Affine(0.5, 1e-07, 0, 1, 1920, 0);
    EXPECT_EQ(wide.str(),
        "|-----|-------|------|\n"
        "| 0.5 | 1e-07 | 1920 | \n"
        "|-----|-------|------|\n"
        "|   0 |     1 |    0 | \n"
        "|-----|-------|------|\n"
        "|   0 |     0 |    1 | \n"
        "|-----|-------|------|\n");
}

} // namespace
