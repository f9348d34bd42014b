#include "Common/TriangulationMath.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace {

using VXR::ImagePipeline::Point;
using VXR::ImagePipeline::TriangulationMath;

constexpr Point A{0, 0};
constexpr Point B{10, 0};
constexpr Point C{0, 10};

TEST(TriangulationMathTest, InsideBorderAndCornerAreNotOutside)
{
    for (const Point p : {Point{2, 3}, Point{5, 0}, Point{5, 5}, Point{0, 7}, A, B, C}) {
        EXPECT_LT(TriangulationMath::GetAreaOutsideBaseTriangleABC(p, A, B, C), DBL_EPSILON) << p.x << "," << p.y;
    }
}

TEST(TriangulationMathTest, OutsideGrowsWithDistance)
{
    const double near = TriangulationMath::GetAreaOutsideBaseTriangleABC({6, 6}, A, B, C);
    const double far = TriangulationMath::GetAreaOutsideBaseTriangleABC({9, 9}, A, B, C);
    EXPECT_GT(near, 0.0);
    EXPECT_GT(far, near);
    EXPECT_GT(TriangulationMath::GetAreaOutsideBaseTriangleABC({-1, 2}, A, B, C), 0.0);
}

TEST(TriangulationMathTest, PointsAtTheEdgeOfFloatPrecision)
{
    // A point of the first cell of a 21 x 21 picture with 10-pixel cells, as a table lookup
    // scales (1/64, 1/48): its differences to the corners do not fit a float exactly.
    const Point p{static_cast<float>(20.0 / 64.0), static_cast<float>(20.0 / 48.0)};
    EXPECT_LT(TriangulationMath::GetAreaOutsideBaseTriangleABC(p, A, B, C), DBL_EPSILON);

    // The smallest step across the diagonal x + y = 10 is outside.
    const Point beyond{5.0F, std::nextafter(5.0F, 6.0F)};
    EXPECT_GE(TriangulationMath::GetAreaOutsideBaseTriangleABC(beyond, A, B, C), DBL_EPSILON);
}

TEST(TriangulationMathTest, DegenerateTriangleIsInfinitelyFar)
{
    for (const Point p : {Point{0, 0}, Point{1, 1}, Point{100, -3}}) {
        EXPECT_EQ(TriangulationMath::GetAreaOutsideBaseTriangleABC(p, {0, 0}, {1, 1}, {2, 2}), DBL_MAX);
    }
}

TEST(TriangulationMathTest, BarycentricInterpolationMapsCornersAndKeepsIdentity)
{
    const Point a{100, 200};
    const Point b{150, 190};
    const Point c{90, 260};
    struct Case {
        Point p;
        Point expected;
    };
    const Case cases[] = {{A, a}, {B, b}, {C, c}, {{5, 0}, {125, 195}}, {{0, 5}, {95, 230}}};
    for (const auto& t : cases) {
        Point p = t.p;
        TriangulationMath::BarycentricInterpolation(p, A, B, C, a, b, c);
        EXPECT_FLOAT_EQ(p.x, t.expected.x);
        EXPECT_FLOAT_EQ(p.y, t.expected.y);
    }

    Point q{3.25F, 4.5F};
    TriangulationMath::BarycentricInterpolation(q, A, B, C, A, B, C);
    EXPECT_FLOAT_EQ(q.x, 3.25F);
    EXPECT_FLOAT_EQ(q.y, 4.5F);
}

} // namespace
