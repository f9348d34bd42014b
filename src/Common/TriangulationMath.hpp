#pragma once

#include "Common/Point.hpp"

namespace VXR::ImagePipeline {

// The triangle formulas that both table interpolators use.
class TriangulationMath {
public:
    // Maps p, given relative to the triangle A, B, C, onto the triangle a, b, c with the same
    // barycentric weights. The caller has checked that A, B, C is not degenerate. Here so that
    // per-point loops inline it.
    static void BarycentricInterpolation(
        Point& p, const Point& A, const Point& B, const Point& C, const Point& a, const Point& b, const Point& c)
    {
        // Differences and products in single precision, as every client and the service do it.
        const float d = (B.y - C.y) * (A.x - C.x) + (C.x - B.x) * (A.y - C.y);
        const float nA = (B.y - C.y) * (p.x - C.x) + (C.x - B.x) * (p.y - C.y);
        const float nB = (C.y - A.y) * (p.x - C.x) + (A.x - C.x) * (p.y - C.y);
        const double wA = static_cast<double>(nA) / static_cast<double>(d);
        const double wB = static_cast<double>(nB) / static_cast<double>(d);
        const double wC = 1.0 - wA - wB;
        p.x = static_cast<float>(wA * a.x + wB * b.x + wC * c.x);
        p.y = static_cast<float>(wA * a.y + wB * b.y + wC * c.y);
    }
    // 0 when p lies inside A, B, C or on its border, growing with the distance outside; the
    // largest double when the triangle is degenerate.
    static double GetAreaOutsideBaseTriangleABC(const Point& p, const Point& A, const Point& B, const Point& C);
};

} // namespace VXR::ImagePipeline
