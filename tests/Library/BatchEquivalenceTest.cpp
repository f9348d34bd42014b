// The list paths of the matrix and crop transformers against their per-point operation, kept
// as the oracle: the same bits for every point, NaN, infinities and signed zeros included.
#include "Library/TransformerCrop.hpp"
#include "Library/TransformerMatrix.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using VXR::Coordinate::Cartesian2D;
using VXR::ImagePipeline::TransformTypeCrop;
using VXR::ImagePipeline::TransformTypeMatrix;
using VXR::ImagePipeline::Library::TransformerCrop;
using VXR::ImagePipeline::Library::TransformerMatrix;

// Ordinary points, the special values, and values whose products are not exact.
std::vector<Cartesian2D> Points(std::mt19937_64& generator)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 5e-324 is the smallest positive double and 1e308 lies near the largest, so scaling can
    // underflow or overflow.
    std::vector<Cartesian2D> points{{0, 0}, {-0.0, 0.0}, {1, 1}, {0.1, 0.2}, {nan, 0.5}, {0.5, -nan}, {inf, -inf},
        {1e308, -1e308}, {5e-324, -5e-324}, {0.1234567891234, 0.3}};
    // Half of this range lies outside 0 to 1 on each axis, so points off the picture are covered
    // as well.
    std::uniform_real_distribution<double> unit(-0.5, 1.5);
    for (int i = 0; i < 500; ++i) {
        points.push_back({unit(generator), unit(generator)});
    }
    return points;
}

// Comparing with == would call NaN different from itself and 0.0 equal to -0.0. The bit patterns
// tell both cases apart correctly.
bool SameBits(const Cartesian2D& a, const Cartesian2D& b)
{
    return std::bit_cast<std::uint64_t>(a.x) == std::bit_cast<std::uint64_t>(b.x) &&
           std::bit_cast<std::uint64_t>(a.y) == std::bit_cast<std::uint64_t>(b.y);
}

// Sends the points through TransformBatch once as a list and then singly through
// TransformCoordinate. Each point must be accepted, so none drops out and the result of point i
// sits at batch[i + 1]. A failed ASSERT leaves only this helper, and the caller goes on with its
// next round.
template <typename TTransformer, typename TData>
void ExpectListMatchesPoints(TTransformer& transformer, const TData& data, const std::vector<Cartesian2D>& points)
{
    // Appended after what the list already holds.
    std::vector<Cartesian2D> batch{{7, 7}};
    transformer.TransformBatch(data, points, batch);
    // Has to come before the loop, which indexes batch by the number of points.
    ASSERT_EQ(batch.size(), points.size() + 1);
    EXPECT_TRUE(SameBits(batch[0], {7, 7}));
    for (std::size_t i = 0; i < points.size(); ++i) {
        Cartesian2D expected;
        ASSERT_TRUE(transformer.TransformCoordinate(data, points[i], expected, 0));
        EXPECT_TRUE(SameBits(batch[i + 1], expected)) << "point " << i << " (" << points[i].x << ", " << points[i].y << ")";
    }
}

TEST(BatchEquivalenceTest, MatrixListGivesThePointsBits)
{
    // The fixed seed repeats the same draws, so a failing point turns up again on the next run.
    std::mt19937_64 generator(11);
    TransformerMatrix transformer;
    std::uniform_real_distribution<double> coefficient(-3, 3);
    std::uniform_int_distribution<std::uint32_t> size(0, 4000);
    for (int round = 0; round < 200; ++round) {
        TransformTypeMatrix matrix = TransformTypeMatrix::Identity();
        matrix.Set(coefficient(generator), coefficient(generator), coefficient(generator), coefficient(generator),
            coefficient(generator) * 500, coefficient(generator) * 500);
        // Given sizes (1 included, where size minus one is 0), and missing ones.
        matrix.srcWidth = round % 7 == 0 ? 0 : size(generator) % (round % 5 == 0 ? 2 : 4000) + 1;
        // Heights run from 1 to 4001 and are never missing. The width above is 0 in every seventh
        // round, and in the other rounds divisible by five it is only 1 or 2.
        matrix.srcHeight = size(generator) + 1;
        matrix.dstWidth = round % 11 == 0 ? 0 : size(generator) + 1;
        matrix.dstHeight = size(generator) % 2 == 0 ? 1 : size(generator) + 1;
        ExpectListMatchesPoints(transformer, matrix, Points(generator));
    }
}

// Each variant in turn: the library call, then the instruction where the processor has it.
TEST(BatchEquivalenceTest, CropListGivesThePointsBitsWithEitherVariant)
{
    std::mt19937_64 generator(13);
    TransformerCrop transformer;
    std::uniform_int_distribution<int> offset(-2000, 2000);
    std::uniform_int_distribution<std::uint32_t> size(0, 8000);
    for (const bool baseline : {true, false}) {
        TransformerCrop::ForceBaselineForTesting(baseline);
        for (int round = 0; round < 200; ++round) {
            TransformTypeCrop crop;
            // Offsets stay within -2000 to 2000, which fits the 16-bit field, and negative ones
            // start the window outside the picture.
            crop.xOffset = static_cast<std::int16_t>(offset(generator));
            crop.yOffset = static_cast<std::int16_t>(offset(generator));
            crop.width = size(generator);
            crop.height = size(generator);
            // Every ninth round has a full width of 0, so the list path must treat a missing size
            // as the single-point path does.
            crop.fullWidth = round % 9 == 0 ? 0 : size(generator);
            crop.fullHeight = size(generator);
            ExpectListMatchesPoints(transformer, crop, Points(generator));
        }
    }
    // The switch is static and outlives the transformer, so the test leaves it at false whatever
    // order the loop uses. A failed point does not skip this line, because the ASSERTs return from
    // the helper only.
    TransformerCrop::ForceBaselineForTesting(false);
}

} // namespace
