/*
 * Checks the crop and matrix transformers on single points mapped through MapPoint. The crop
 * divides by the full sizes it is given, while the matrix works in pixels scaled by size minus one
 * and falls back to normalised coordinates when a size is zero. Comparisons are exact where
 * rounding or the choice between those two paths is the point of the test.
 */
#include "Library/TransformerCrop.hpp"
#include "Library/TransformerMatrix.hpp"

#include "support/MapPoint.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using VXR::Coordinate::Cartesian2D;
using VXR::ImagePipeline::TransformTypeCrop;
using VXR::ImagePipeline::TransformTypeMatrix;
using VXR::ImagePipeline::Library::TransformerCrop;
using VXR::ImagePipeline::Library::TransformerMatrix;

using VXR::Testing::MapPoint;

TEST(TransformerCropTest, MapsWindowIntoFullImage)
{
    struct Case {
        TransformTypeCrop crop;
        Cartesian2D in;
        Cartesian2D out;
    };
    // Each result is (offset + point * window size) / full size: for x in the second row (100 + 1
    // * 200) / 400 = 0.75.
    const Case cases[] = {
        {{100, 50, 200, 100, 400, 200}, {0, 0}, {0.25, 0.25}},
        {{100, 50, 200, 100, 400, 200}, {1, 1}, {0.75, 0.75}},
        {{100, 50, 640, 480, 1920, 1080}, {0, 0}, {100.0 / 1920, 50.0 / 1080}},
        {{100, 50, 640, 480, 1920, 1080}, {1, 1}, {740.0 / 1920, 530.0 / 1080}},
        // No clamping: negative offsets give negative positions.
        {{-10, -20, 100, 100, 200, 200}, {0, 0}, {-0.05, -0.1}},
    };
    for (const auto& c : cases) {
        const auto r = MapPoint<TransformerCrop>(c.crop, c.in);
        EXPECT_DOUBLE_EQ(r.x, c.out.x);
        EXPECT_DOUBLE_EQ(r.y, c.out.y);
    }
}

TEST(TransformerCropTest, OffsetAndScaleRoundOnce)
{
    // (1/3) × 3 rounds to exactly 1 when the product is rounded on its own.
    const TransformTypeCrop crop{-1, -1, 3, 3, 1, 1};
    const double third = 1.0 / 3.0;
    const auto r = MapPoint<TransformerCrop>(crop, {third, third});
    // The double nearest to 1/3 is slightly too small, so a single rounding leaves -2^-54 where
    // two would leave 0.
    EXPECT_EQ(r.x, std::fma(third, 3.0, -1.0));
    EXPECT_NE(r.x, 0.0);
}

TEST(TransformerMatrixTest, PixelSizesScaleBySizeMinusOne)
{
    TransformTypeMatrix identity = TransformTypeMatrix::Identity();
    identity.srcWidth = identity.dstWidth = 1921;
    identity.srcHeight = identity.dstHeight = 1081;
    for (const Cartesian2D p : {Cartesian2D{0, 0}, Cartesian2D{1, 1}, Cartesian2D{0.5, 0.25}, Cartesian2D{0.3, 0.7}}) {
        const auto r = MapPoint<TransformerMatrix>(identity, p);
        EXPECT_NEAR(r.x, p.x, 1e-7);
        EXPECT_NEAR(r.y, p.y, 1e-7);
    }

    // Half the picture size: 1920 × 1080 pixels (size minus one 1919 × 1079) onto 960 × 540.
    TransformTypeMatrix half;
    // The far corner is pixel 1919, which the matrix takes to 959, and 959 / 959 is 1. Scaling by
    // the full sizes would give about 0.9995, well outside the tolerance.
    half.Set(959.0 / 1919.0, 0, 0, 539.0 / 1079.0, 0, 0);
    half.srcWidth = 1920;
    half.srcHeight = 1080;
    half.dstWidth = 960;
    half.dstHeight = 540;
    const auto r = MapPoint<TransformerMatrix>(half, {1, 1});
    EXPECT_NEAR(r.x, 1.0, 1e-6);
    EXPECT_NEAR(r.y, 1.0, 1e-6);
}

TEST(TransformerMatrixTest, MissingSizeMeansNormalisedCoordinates)
{
    const auto translation = TransformTypeMatrix::Identity().Translate(0.25, 0);
    // Each pass clears a different size, and a single zero is enough to make the shift of 0.25
    // count in normalised units. In pixels it would move x by only 0.25 / 99.
    for (int missing = 0; missing < 4; ++missing) {
        TransformTypeMatrix m = translation;
        m.srcWidth = m.srcHeight = m.dstWidth = m.dstHeight = 100;
        (missing == 0 ? m.srcWidth : missing == 1 ? m.srcHeight : missing == 2 ? m.dstWidth : m.dstHeight) = 0;
        const auto r = MapPoint<TransformerMatrix>(m, {0.5, 0.5});
        EXPECT_EQ(r.x, 0.75) << missing;
        EXPECT_EQ(r.y, 0.5) << missing;
    }
}

TEST(TransformerMatrixTest, DestinationWidthOneStillCounts)
{
    TransformTypeMatrix m = TransformTypeMatrix::Identity();
    m.srcWidth = m.srcHeight = m.dstHeight = 100;
    // One is not a missing size: pixels are still used, and x is divided by 1 - 1 = 0.
    m.dstWidth = 1;
    const auto r = MapPoint<TransformerMatrix>(m, {0.5, 0.5});
    EXPECT_TRUE(std::isinf(r.x));
    EXPECT_DOUBLE_EQ(r.y, 0.5);
}

} // namespace
