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

double TriangulationMath::GetAreaOutsideBaseTriangleABC(const Point& p, const Point& A, const Point& B, const Point& C)
{
    const double abc = Area(A, B, C);
    if (abc < DBL_EPSILON) {
        return DBL_MAX;
    }
    return std::fabs(abc - Area(p, B, C) - Area(A, p, C) - Area(A, B, p));
}

} // namespace VXR::ImagePipeline
