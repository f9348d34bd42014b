/*
 * Checks the built-in transformer by mapping single normalised points and comparing them with
 * results worked out by hand. The tests fill a transform block, most of them starting from Block,
 * and pass it through Map. With sides of 101 pixels one pixel is 0.01, so pixel offsets can be
 * read straight off the expected values. The direction byte test calls the transformer itself,
 * because it needs the return value and the untouched result.
 */
#include "Library/TransformerBuiltin.hpp"

#include "support/MapPoint.hpp"
#include "support/OutputCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using VXR::Coordinate::Cartesian2D;
using VXR::ImagePipeline::TransformTypeBuiltin;
using VXR::ImagePipeline::Library::TransformerBuiltin;

// A 101 x 101 picture on both sides (size minus one 100), no rotation.
TransformTypeBuiltin Block(bool direction)
{
    TransformTypeBuiltin block;
    block.srcWidth = block.srcHeight = block.dstWidth = block.dstHeight = 101;
    block.direction = direction;
    return block;
}

Cartesian2D Map(const TransformTypeBuiltin& block, Cartesian2D p)
{
    return VXR::Testing::MapPoint<TransformerBuiltin>(block, p);
}

TEST(TransformerBuiltinTest, FlagWordsDecideWhichRecordsTakePart)
{
    // The driver's stabilisation record samples the source at dst + (3, -2), so mapping from
    // source to destination moves a point by (-3, +2).
    struct Case {
        const char* name;
        std::uint32_t eisFlags;
        std::uint32_t affineFlags;
        Cartesian2D expected;
    };
    // Both records subtract their offset in this direction, so with both on x is 0.5 - 0.03 - 0.05
    // = 0.42 and y is 0.5 + 0.02 - 0.07 = 0.45. Bit 1 of the stabilisation flags switches that
    // record off even when bit 0 is set.
    const Case cases[] = {
        {"nothing enabled", 0, 0, {0.5, 0.5}},
        {"stabilisation", 1, 0, {0.47, 0.52}},
        {"stabilisation bypassed", 3, 0, {0.5, 0.5}},
        {"bypass bit alone", 2, 0, {0.5, 0.5}},
        {"straighten image", 0, 1, {0.45, 0.43}},
        {"both", 1, 1, {0.42, 0.45}},
    };
    for (const auto& c : cases) {
        auto block = Block(true);
        block.eis.flags = c.eisFlags;
        block.eis.dx = 3;
        block.eis.dy = -2;
        block.straightenImage = {1, 0, 0, 1, 5, 7, c.affineFlags};
        const auto r = Map(block, {0.5, 0.5});
        EXPECT_NEAR(r.x, c.expected.x, 1e-6) << c.name;
        EXPECT_NEAR(r.y, c.expected.y, 1e-6) << c.name;
    }
}

TEST(TransformerBuiltinTest, BarrelCorrectionNeedsItsEnableBit)
{
    auto block = Block(false);
    block.bdc.center_x = block.bdc.center_y = 50;
    block.bdc.norm_radius = 50;
    block.bdc.k[0] = 0.1F;
    const Cartesian2D corner{1.0, 1.0};
    // The coefficient is already set, yet the corner stays put until bit 0 of the flags is on.
    EXPECT_NEAR(Map(block, corner).x, 1.0, 1e-6);
    block.bdc.flags = 1;
    // Radius ratio sqrt(2) at the corner: the source lies 1 + 0.1 * 2 times as far out.
    EXPECT_NEAR(Map(block, corner).x, 0.5 + 0.5 * 1.2, 1e-5);
}

TEST(TransformerBuiltinTest, DirectionPicksTheLibraryFunction)
{
    auto backward = Block(false);
    // The same offsets as in the flag test, but with direction false they are added: 0.5 + 0.03
    // and 0.5 - 0.02.
    backward.eis = {1, 3, -2, 0};
    const auto r = Map(backward, {0.5, 0.5});
    EXPECT_NEAR(r.x, 0.53, 1e-6);
    EXPECT_NEAR(r.y, 0.48, 1e-6);
}

// The direction is a byte from another process: only 0 and 1 are directions.
TEST(TransformerBuiltinTest, DirectionByteBeyondOneMapsNothing)
{
    VXR::Testing::OutputCapture capture;
    for (const unsigned value : {2U, 0x80U, 0xFFU}) {
        const auto byte = static_cast<std::uint8_t>(value);
        auto block = Block(true);
        // Assigning to the bool would turn each value into true, so the raw byte is copied over
        // it.
        std::memcpy(&block.direction, &byte, sizeof(byte));
        TransformerBuiltin transformer;
        Cartesian2D result{7, 7};
        EXPECT_FALSE(transformer.TransformCoordinate(block, {0.5, 0.5}, result, 0)) << int{byte};
        EXPECT_EQ(result, (Cartesian2D{7, 7})) << int{byte};
        EXPECT_NE(capture.Err().find("Refused built-in transform data whose direction byte is " + std::to_string(byte) +
                                     ", neither 0 nor 1\n"),
            std::string::npos)
            << capture.Err();
    }
}

TEST(TransformerBuiltinTest, SizesMinusOneOnBothSides)
{
    // A quarter turn of a 1920 x 1080 picture: its top-left corner becomes the top-right one.
    TransformTypeBuiltin block;
    block.rotation = {90.0F, 1920, 1080, 1080, 1920};
    block.srcWidth = 1920;
    block.srcHeight = 1080;
    block.dstWidth = 1080;
    block.dstHeight = 1920;
    block.direction = true;
    const auto r = Map(block, {0, 0});
    EXPECT_NEAR(r.x, 1.0, 1e-6);
    EXPECT_NEAR(r.y, 0.0, 1e-6);

    // Size minus one is now 0, and dividing by it must show up as an infinity or NaN, not as a
    // plausible position.
    block.dstWidth = 1;
    EXPECT_TRUE(std::isinf(Map(block, {0, 0}).x) || std::isnan(Map(block, {0, 0}).x));
}

} // namespace
