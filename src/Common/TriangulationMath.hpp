#pragma once

#include "Common/Point.hpp"

namespace VXR::ImagePipeline {

// The triangle formulas that both table interpolators use.
class TriangulationMath {
public:
    // Maps p, given relative to the triangle A, B, C, onto the triangle a, b, c with the same
    // barycentric weights. The caller has checked that A, B, C is not degenerate. Out of line on
    // purpose: every caller runs the same instructions, so even the NaN that an operation on two
    // NaNs keeps is the same for all of them.
    static void BarycentricInterpolation(
        Point& p, const Point& A, const Point& B, const Point& C, const Point& a, const Point& b, const Point& c);

    // 0 when p lies inside A, B, C or on its border, growing with the distance outside; the
    // largest double when the triangle is degenerate.
    static double GetAreaOutsideBaseTriangleABC(const Point& p, const Point& A, const Point& B, const Point& C);
};

} // namespace VXR::ImagePipeline
