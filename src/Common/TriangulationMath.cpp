#include "Common/TriangulationMath.hpp"

#include <cfloat>
#include <cmath>

namespace VXR::ImagePipeline {

namespace {
// Differences of floats taken in double are exact, so a point inside the triangle gives an
// outside area of exactly 0 and passes the absolute epsilon test.
double Area(const Point& A, const Point& B, const Point& C)
{
    const double ax = A.x;
    const double ay = A.y;
    const double bx = B.x;
    const double by = B.y;
    const double cx = C.x;
    const double cy = C.y;
    return std::fabs(bx * (cy - ay) + ax * (by - cy) + cx * (ay - by)) * 0.5;
}
} // namespace

void TriangulationMath::BarycentricInterpolation(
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

double TriangulationMath::GetAreaOutsideBaseTriangleABC(const Point& p, const Point& A, const Point& B, const Point& C)
{
    const double abc = Area(A, B, C);
    if (abc < DBL_EPSILON) {
        return DBL_MAX;
    }
    return std::fabs(abc - Area(p, B, C) - Area(A, p, C) - Area(A, B, p));
}

} // namespace VXR::ImagePipeline
