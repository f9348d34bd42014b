/*
 * Checks how picture points map between source and destination, using round trips, hand-worked
 * values and bad input. Small builders fill in the driver records, Records holds a set of them by
 * value, and Data() turns that into the pointer form the library takes. Forward mapping applies
 * rotation, EIS, BDC and affine in that order, and backward mapping undoes them from affine to
 * rotation. The library can also build inverse records for the forward direction, which must agree
 * with the raw ones. Tables feed the parameterised suites, while plain tests cover absent, zeroed,
 * in-place and failing records.
 */
#include "builtin_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Defined in a C source, so it needs C linkage here; with C++ name mangling the linker would not
// find it.
extern "C" int builtin_transform_c_user_quarter_turn(float* x, float* y);

namespace {

// In pixels. Points are floats near 2000 and pass through several stages each way, so exact
// equality cannot be expected.
constexpr double kTolerance = 1e-3;
constexpr std::uint32_t kEnable = DATACACHE_API_FLAG_ENABLE;

struct Point {
    float x;
    float y;
};

// Lets the failure messages below print a point as (x, y).
std::ostream& operator<<(std::ostream& out, const Point& p)
{
    return out << '(' << p.x << ", " << p.y << ')';
}

// The angle is in degrees, clockwise on screen, and may lie outside 0 to 360: the tables expect
// 450 to act as 90, and -90 as 270. Quarter turns need the destination sizes swapped by the
// caller.
datacache_api_rotation_type Rotation(float angle, std::uint32_t srcWidth, std::uint32_t srcHeight,
                                     std::uint32_t dstWidth, std::uint32_t dstHeight)
{
    return {angle, srcWidth, srcHeight, dstWidth, dstHeight};
}

// No turn and equal sizes make rotation an identity stage, so a case built on this shows the
// effect of the other records alone.
datacache_api_rotation_type Upright()
{
    return Rotation(0.0F, 1920, 1080, 1920, 1080);
}

// The offset is subtracted going forward and added going backward: with (3, -2), source (100, 100)
// goes to (97, 102) and back.
datacache_api_eis_type Eis(float dx, float dy)
{
    return {kEnable, dx, dy, 0};
}

// Going backward, a point at distance r from the centre has its offset scaled by 1 + k[0] rho^2 +
// k[1] rho^4 + ..., where rho = r / norm. Going forward has to solve that for r.
datacache_api_bdc_type Bdc(float cx, float cy, float norm, std::initializer_list<float> k,
                           float validRadius = 0.0F)
{
    datacache_api_bdc_type bdc{};
    bdc.flags = kEnable;
    bdc.center_x = cx;
    bdc.center_y = cy;
    bdc.norm_radius = norm;
    bdc.valid_radius = validRadius;
    std::size_t i = 0;
    // Coefficients that are not listed keep the zero from the initialiser, so their terms vanish.
    // The list must be no longer than k.
    for (float value : k) {
        bdc.k[i++] = value;
    }
    return bdc;
}

// Reads as destination to source: x' = a x + b y + e and y' = c x + d y + f. Affine(0, -1, 1, 0,
// 0, 0) therefore takes (10, 20) to (-20, 10).
datacache_api_affine_transform_type Affine(float a, float b, float c, float d, float e, float f)
{
    return {a, b, c, d, e, f, kEnable};
}

// Levels the horizon by turning about (cx, cy); written as the driver does, destination to source.
datacache_api_affine_transform_type Straighten(double degrees, double cx, double cy)
{
    // The matrix is worked out in double and narrowed at the end, so rounding in the trigonometry
    // does not add to the float error being tested.
    const double r = degrees * std::numbers::pi / 180.0;
    const double a = std::cos(r);
    const double b = -std::sin(r);
    const double c = std::sin(r);
    const double d = std::cos(r);
    // The translation is chosen so that (cx, cy) maps to itself. For 1.5 degrees about (959.5,
    // 539.5) it comes to about (14.45, -24.93).
    return {static_cast<float>(a), static_cast<float>(b), static_cast<float>(c), static_cast<float>(d),
            static_cast<float>(cx - (a * cx + b * cy)), static_cast<float>(cy - (c * cx + d * cy)),
            kEnable};
}

// Owns one set of records. An empty optional stands for a record that is not supplied, which
// differs from one that is present with its flags clear.
struct Records {
    datacache_api_rotation_type rotation{};
    std::optional<datacache_api_eis_type> eis;
    std::optional<datacache_api_bdc_type> bdc;
    std::optional<datacache_api_affine_transform_type> affine;

    // The result points into this object and copies nothing, so it is valid only while this object
    // lives and is not reassigned.
    builtin_transform_data Data() const
    {
        return {&rotation, eis ? &*eis : nullptr, bdc ? &*bdc : nullptr, affine ? &*affine : nullptr};
    }

    // What the service puts on the forward edge.
    Records Inverse() const
    {
        // Starting from a copy gives each present record a filled optional to write into and
        // carries the rotation over unchanged, since rotation has no inverse record here. Absent
        // records stay absent.
        Records inverse = *this;
        if (eis) {
            EXPECT_EQ(builtin_transform_update_inverse_eis(&*eis, &*inverse.eis), 0);
        }
        if (bdc) {
            EXPECT_EQ(builtin_transform_update_inverse_bdc(&*bdc, &*inverse.bdc), 0);
        }
        if (affine) {
            EXPECT_EQ(builtin_transform_update_inverse_affine(&*affine, &*inverse.affine), 0);
        }
        return inverse;
    }
};

// Expects success as well as returning the point, so a test that uses it on a failing case reports
// an error. Forward() below returns the status instead.
Point SrcToDst(const builtin_transform_data& data, Point p)
{
    Point out{};
    EXPECT_EQ(builtin_transform_src_to_dst(&data, &out.x, &out.y, p.x, p.y), 0) << "at " << p;
    return out;
}

// The counterpart for the other direction. It streams the input point because one test body maps
// many points, and the status alone would not tell which one failed.
Point DstToSrc(const builtin_transform_data& data, Point p)
{
    Point out{};
    EXPECT_EQ(builtin_transform_dst_to_src(&data, &out.x, &out.y, p.x, p.y), 0) << "at " << p;
    return out;
}

// Corners, edges and interior of the source picture.
std::vector<Point> Grid(const datacache_api_rotation_type& rotation)
{
    // Coordinates run from 0 to size - 1, so for 1920 the last column is 1919. This matches the
    // centre of (959.5, 539.5) used by the records.
    const float width = static_cast<float>(rotation.src_width) - 1.0F;
    const float height = static_cast<float>(rotation.src_height) - 1.0F;
    std::vector<Point> points;
    // Nine columns by seven rows give 63 points. For a width of 1920 the columns are 239.875
    // apart, and i = 8 lands on 1919.
    for (int i = 0; i <= 8; ++i) {
        for (int j = 0; j <= 6; ++j) {
            points.push_back({width * static_cast<float>(i) / 8.0F, height * static_cast<float>(j) / 6.0F});
        }
    }
    return points;
}

// Checks the axes separately, so the tolerance is per axis and not a distance. Both messages show
// the whole point, as an error in one axis often makes sense only beside the other.
void ExpectNear(Point actual, Point expected, double tolerance, const std::string& what)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what << ": expected " << expected << ", got " << actual;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what << ": expected " << expected << ", got " << actual;
}

std::string Describe(Point p)
{
    return "source point (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
}

// GoogleTest builds the test name from this, so case names must be unique within their suite and
// use only letters, digits and underscores.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param)
{
    return param.param.name;
}

// ---------------------------------------------------------------------------------------------

struct RoundTripCase {
    const char* name;
    Records records;
};

// Without this GoogleTest would print the parameter as raw bytes, which says nothing useful about
// a struct holding pointers and optionals.
std::ostream& operator<<(std::ostream& out, const RoundTripCase& c)
{
    return out << c.name;
}

// Arguments follow the order of the forward stages. In the tables, {} for an optional argument
// means the same as std::nullopt.
Records With(datacache_api_rotation_type rotation,
             std::optional<datacache_api_eis_type> eis = std::nullopt,
             std::optional<datacache_api_bdc_type> bdc = std::nullopt,
             std::optional<datacache_api_affine_transform_type> affine = std::nullopt)
{
    return {rotation, eis, bdc, affine};
}

const datacache_api_rotation_type kQuarter = Rotation(90.0F, 1920, 1080, 1080, 1920);
const datacache_api_rotation_type kThreeQuarter = Rotation(270.0F, 1920, 1080, 1080, 1920);
// The destination keeps the source size, so the turned corners fall outside it. They must still
// map and come back, which means points are not clamped to the picture.
const datacache_api_rotation_type kTilted = Rotation(7.5F, 1920, 1080, 1920, 1080);
// Landscape centre, and portrait centre for the quarter turns.
const datacache_api_bdc_type kBarrel = Bdc(959.5F, 539.5F, 1101.4F, {-0.08F, 0.01F});
// BDC works after rotation, so a quarter turn needs its centre in turned coordinates. A picture
// corner lies about 1100.8 from the centre, giving rho close to 1 and a scale of about 1 - 0.08 +
// 0.01 = 0.93.
const datacache_api_bdc_type kBarrelPortrait = Bdc(539.5F, 959.5F, 1101.4F, {-0.08F, 0.01F});

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Both directions use one set of records here, first the raw set and then the inverse set, so each
// set must be usable either way.
TEST_P(RoundTrip, BackwardUndoesForwardWithTheSameRecords)
{
    const Records& records = GetParam().records;
    for (const Records& r : {records, records.Inverse()}) {
        const auto data = r.Data();
        for (Point p : Grid(records.rotation)) {
            ExpectNear(DstToSrc(data, SrcToDst(data, p)), p, kTolerance, Describe(p));
        }
    }
}

// The mixed use: forward with inverse records, backward with raw ones.
TEST_P(RoundTrip, RawBackwardUndoesInverseForward)
{
    const Records& raw = GetParam().records;
    const Records inverse = raw.Inverse();
    const auto rawData = raw.Data();
    const auto inverseData = inverse.Data();
    for (Point p : Grid(raw.rotation)) {
        const Point forward = SrcToDst(inverseData, p);
        // Comparing the two forward results catches an inverse that is wrong in a way the round
        // trip alone would not pin to the forward step.
        ExpectNear(forward, SrcToDst(rawData, p), kTolerance, Describe(p) + ", inverse vs raw forward");
        ExpectNear(DstToSrc(rawData, forward), p, kTolerance, Describe(p));
    }
}

// Single stages come first, then combinations, so a failure in a combined case can be narrowed
// down by looking at the simple ones. The larger picture of 2044 by 1321 is about the box around
// the tilted source: 1920 cos 7.5 + 1080 sin 7.5 is roughly 2044.5. Cases with a quarter turn use
// portrait centres for BDC and straightening.
INSTANTIATE_TEST_SUITE_P(
    builtin, RoundTrip,
    ::testing::Values(
        RoundTripCase{"Upright", With(Upright())},
        RoundTripCase{"QuarterTurn", With(kQuarter)},
        RoundTripCase{"HalfTurn", With(Rotation(180.0F, 1920, 1080, 1920, 1080))},
        RoundTripCase{"ThreeQuarterTurn", With(kThreeQuarter)},
        RoundTripCase{"Tilted", With(kTilted)},
        RoundTripCase{"TiltedIntoLargerPicture", With(Rotation(-7.5F, 1920, 1080, 2044, 1321))},
        RoundTripCase{"Eis", With(Upright(), Eis(3.0F, -2.0F))},
        RoundTripCase{"BdcBarrel", With(Upright(), std::nullopt, kBarrel)},
        RoundTripCase{"BdcStrongBarrel",
                      With(Upright(), std::nullopt, Bdc(959.5F, 539.5F, 1101.4F, {-0.15F, 0.02F}))},
        RoundTripCase{"BdcPincushionThreeTerms",
                      With(Upright(), std::nullopt, Bdc(959.5F, 539.5F, 1101.4F, {0.05F, -0.01F, 0.002F}))},
        RoundTripCase{"BdcOffCentreWithValidRadius",
                      With(Upright(), std::nullopt, Bdc(900.0F, 600.0F, 1000.0F, {-0.05F}, 1200.0F))},
        RoundTripCase{"Straighten", With(Upright(), std::nullopt, std::nullopt, Straighten(1.5, 959.5, 539.5))},
        RoundTripCase{"AffineShearAndScale",
                      With(Upright(), std::nullopt, std::nullopt, Affine(1.02F, 0.03F, -0.01F, 0.98F, 4.0F, -6.0F))},
        RoundTripCase{"QuarterTurnEis", With(kQuarter, Eis(12.5F, -7.25F))},
        RoundTripCase{"TiltedBdc", With(kTilted, std::nullopt, kBarrel)},
        RoundTripCase{"EisBdcStraighten",
                      With(Upright(), Eis(12.5F, -7.25F), kBarrel, Straighten(-2.0, 959.5, 539.5))},
        RoundTripCase{"AllQuarterTurn",
                      With(kQuarter, Eis(12.5F, -7.25F), kBarrelPortrait, Straighten(-2.0, 539.5, 959.5))},
        RoundTripCase{"AllThreeQuarterTurn",
                      With(kThreeQuarter, Eis(-4.0F, 9.5F), kBarrelPortrait, Straighten(1.0, 539.5, 959.5))},
        RoundTripCase{"AllTilted", With(kTilted, Eis(-4.0F, 9.5F), kBarrel, Straighten(2.5, 959.5, 539.5))}),
    CaseName<RoundTripCase>);

// ---------------------------------------------------------------------------------------------

struct KnownValueCase {
    const char* name;
    Records records;
    // True maps source to destination, false destination to source; "in" and "expected" swap
    // meaning with it.
    bool forward;
    Point in;
    Point expected;
};

std::ostream& operator<<(std::ostream& out, const KnownValueCase& c)
{
    return out << c.name;
}

class KnownValue : public ::testing::TestWithParam<KnownValueCase> {};

// A round trip would still pass if both directions shared the same mistake, such as a flipped
// sign. Fixed answers tie down the direction of each stage and the order they run in.
TEST_P(KnownValue, MapsAsWorkedOutByHand)
{
    const KnownValueCase& c = GetParam();
    const auto data = c.records.Data();
    const Point actual = c.forward ? SrcToDst(data, c.in) : DstToSrc(data, c.in);
    ExpectNear(actual, c.expected, 1e-3, c.name);
}

// Turning about centre (50, 50) by 30 degrees clockwise on screen.
const double kCos30 = std::cos(std::numbers::pi / 6.0);

// A quarter turn takes an offset (x, y) from the source centre to (-y, x) from the destination
// centre: (0, 0) has offset (-959.5, -539.5), which becomes (539.5, -959.5) and lands on (1079,
// 0). BDC with 0.1 and radius 1000 stretches a distance of 500 to 500 * 1.025 = 512.5.
// StagesRunInOrder goes from (1955, 533) through affine (1960, 540) and BDC (2060, 540) to EIS
// (2063, 538). RotationComesFirst passes (1079, 0), then (1076, 2), then (1071, -5).
INSTANTIATE_TEST_SUITE_P(
    builtin, KnownValue,
    ::testing::Values(
        KnownValueCase{"QuarterTurnTopLeftGoesTopRight", With(kQuarter), true, {0, 0}, {1079, 0}},
        KnownValueCase{"QuarterTurnBottomRightGoesBottomLeft", With(kQuarter), true, {1919, 1079}, {0, 1919}},
        KnownValueCase{"QuarterTurnBack", With(kQuarter), false, {1079, 0}, {0, 0}},
        KnownValueCase{"HalfTurn", With(Rotation(180.0F, 1920, 1080, 1920, 1080)), true, {0, 0}, {1919, 1079}},
        KnownValueCase{"ThreeQuarterTurnTopLeftGoesBottomLeft", With(kThreeQuarter), true, {0, 0}, {0, 1919}},
        KnownValueCase{"NegativeQuarterTurn", With(Rotation(-90.0F, 1920, 1080, 1080, 1920)), true, {0, 0},
                       {0, 1919}},
        KnownValueCase{"FullTurnsWrap", With(Rotation(450.0F, 1920, 1080, 1080, 1920)), true, {0, 0}, {1079, 0}},
        KnownValueCase{"ThirtyDegreesClockwise", With(Rotation(30.0F, 101, 101, 101, 101)), true, {60, 50},
                       {static_cast<float>(50.0 + 10.0 * kCos30), 55}},
        KnownValueCase{"EisMovesSourceAgainstWindowOffset", With(Upright(), Eis(3, -2)), true, {100, 100},
                       {97, 102}},
        KnownValueCase{"EisBack", With(Upright(), Eis(3, -2)), false, {97, 102}, {100, 100}},
        KnownValueCase{"AffineTranslationSamples", With(Upright(), {}, {}, Affine(1, 0, 0, 1, 5, 7)), false,
                       {100, 100}, {105, 107}},
        KnownValueCase{"AffineTranslationForward", With(Upright(), {}, {}, Affine(1, 0, 0, 1, 5, 7)), true,
                       {100, 100}, {95, 93}},
        KnownValueCase{"AffineMatrixSamples", With(Upright(), {}, {}, Affine(0, -1, 1, 0, 0, 0)), false,
                       {10, 20}, {-20, 10}},
        KnownValueCase{"AffineMatrixForward", With(Upright(), {}, {}, Affine(0, -1, 1, 0, 0, 0)), true,
                       {-20, 10}, {10, 20}},
        KnownValueCase{"BdcScalesRadius", With(Upright(), {}, Bdc(960, 540, 1000, {0.1F})), false, {1960, 540},
                       {2060, 540}},
        KnownValueCase{"BdcScalesRadiusUpwards", With(Upright(), {}, Bdc(960, 540, 1000, {0.1F})), false,
                       {960, 40}, {960, 27.5F}},
        KnownValueCase{"BdcForward", With(Upright(), {}, Bdc(960, 540, 1000, {0.1F})), true, {2060, 540},
                       {1960, 540}},
        // 1 + 0.1 / 4 + 0.02 / 16 + 0.004 / 64 = 1.0263125
        KnownValueCase{"BdcHigherTerms", With(Upright(), {}, Bdc(960, 540, 1000, {0.1F, 0.02F, 0.004F})), false,
                       {1460, 540}, {1473.15625F, 540}},
        // 1 - 0.3 = 0.7: the inner root, not the one past the fold near 1.115.
        KnownValueCase{"BdcNearFoldTakesInnerRoot", With(Upright(), {}, Bdc(0, 0, 1000, {-0.3F})), true,
                       {700, 0}, {1000, 0}},
        KnownValueCase{"StagesRunInOrder",
                       With(Upright(), Eis(3, -2), Bdc(960, 540, 1000, {0.1F}), Affine(1, 0, 0, 1, 5, 7)), false,
                       {1955, 533}, {2063, 538}},
        KnownValueCase{"RotationComesFirst", With(kQuarter, Eis(3, -2), {}, Affine(1, 0, 0, 1, 5, 7)), true,
                       {0, 0}, {1071, -5}}),
    CaseName<KnownValueCase>);

// The C side maps (0, 0): the quarter turn gives (1079, 0), and the EIS offset of (3, -2) is then
// subtracted, giving (1076, 2).
TEST(builtin, UsableFromC)
{
    Point out{};
    EXPECT_EQ(builtin_transform_c_user_quarter_turn(&out.x, &out.y), 0);
    ExpectNear(out, {1076, 2}, 1e-3, "quarter turn then EIS");
}

// ---------------------------------------------------------------------------------------------

TEST(builtin, AllRecordsAbsentIsIdentity)
{
    // Value initialisation leaves each record pointer null. The comparison below is exact because
    // no stage should do arithmetic on the point, even when it lies far outside a picture.
    const builtin_transform_data data{};
    for (Point p : {Point{0, 0}, Point{-12.25F, 3000.5F}, Point{1919, 1079}}) {
        const Point forward = SrcToDst(data, p);
        const Point backward = DstToSrc(data, p);
        EXPECT_EQ(forward.x, p.x);
        EXPECT_EQ(forward.y, p.y);
        EXPECT_EQ(backward.x, p.x);
        EXPECT_EQ(backward.y, p.y);
    }
}

// A record the driver never wrote is all zero; it must act like an absent one, raw or inverted.
TEST(builtin, ZeroedRecordActsAsAbsent)
{
    // The records are all active, so dropping or zeroing one leaves three others working, and a
    // zeroed record that disturbed them would show.
    const Records full =
        With(kQuarter, Eis(12.5F, -7.25F), kBarrelPortrait, Straighten(-2.0, 539.5, 959.5));
    const datacache_api_rotation_type zeroRotation{};
    const datacache_api_eis_type zeroEis{};
    const datacache_api_bdc_type zeroBdc{};
    const datacache_api_affine_transform_type zeroAffine{};
    datacache_api_eis_type invertedEis{};
    datacache_api_bdc_type invertedBdc{};
    datacache_api_affine_transform_type invertedAffine{};
    ASSERT_EQ(builtin_transform_update_inverse_eis(&zeroEis, &invertedEis), 0);
    ASSERT_EQ(builtin_transform_update_inverse_bdc(&zeroBdc, &invertedBdc), 0);
    ASSERT_EQ(builtin_transform_update_inverse_affine(&zeroAffine, &invertedAffine), 0);

    // One entry per record: "drop" removes it, "zero" replaces it with a zeroed one, either raw or
    // passed through the inverse function.
    struct Slot {
        const char* name;
        std::function<void(builtin_transform_data&)> drop;
        std::function<void(builtin_transform_data&, bool inverted)> zero;
    };
    // The rotation entry ignores the flag because there is no inverse rotation record, so its two
    // passes are the same.
    const Slot slots[] = {
        {"rotation", [](builtin_transform_data& d) { d.rotation = nullptr; },
         [&](builtin_transform_data& d, bool) { d.rotation = &zeroRotation; }},
        {"eis", [](builtin_transform_data& d) { d.eis = nullptr; },
         [&](builtin_transform_data& d, bool inv) { d.eis = inv ? &invertedEis : &zeroEis; }},
        {"bdc", [](builtin_transform_data& d) { d.bdc = nullptr; },
         [&](builtin_transform_data& d, bool inv) { d.bdc = inv ? &invertedBdc : &zeroBdc; }},
        {"affine", [](builtin_transform_data& d) { d.affine = nullptr; },
         [&](builtin_transform_data& d, bool inv) { d.affine = inv ? &invertedAffine : &zeroAffine; }},
    };
    for (const Slot& slot : slots) {
        for (bool inverted : {false, true}) {
            SCOPED_TRACE(std::string(slot.name) + (inverted ? " inverted" : " raw"));
            // Both views start from the same records and differ in one slot. With rotation dropped
            // the portrait centres no longer fit the picture, which does not matter as the two
            // results are compared only with each other.
            builtin_transform_data absent = full.Data();
            slot.drop(absent);
            builtin_transform_data zeroed = full.Data();
            slot.zero(zeroed, inverted);
            for (Point p : Grid(full.rotation)) {
                ExpectNear(SrcToDst(zeroed, p), SrcToDst(absent, p), 1e-4, Describe(p) + " forward");
                ExpectNear(DstToSrc(zeroed, p), DstToSrc(absent, p), 1e-4, Describe(p) + " backward");
            }
        }
    }
}

// Callers pick records by their enable bits, on the inverse records too.
TEST(builtin, InverseRecordsKeepTheBitsCallersTest)
{
    constexpr std::uint32_t kCallerBits = DATACACHE_API_FLAG_ENABLE | DATACACHE_API_EIS_FLAG_BYPASS;
    // Covers disabled, enabled, and enabled with bypass. Even a disabled record with real values
    // in it must invert with status 0.
    for (std::uint32_t flags : {0U, kEnable, kEnable | DATACACHE_API_EIS_FLAG_BYPASS}) {
        SCOPED_TRACE("raw flags " + std::to_string(flags));
        datacache_api_eis_type eis = Eis(3, -2);
        datacache_api_bdc_type bdc = kBarrel;
        datacache_api_affine_transform_type affine = Straighten(1.5, 959.5, 539.5);
        eis.flags = bdc.flags = affine.flags = flags;
        datacache_api_eis_type eisInverse{};
        datacache_api_bdc_type bdcInverse{};
        datacache_api_affine_transform_type affineInverse{};
        ASSERT_EQ(builtin_transform_update_inverse_eis(&eis, &eisInverse), 0);
        ASSERT_EQ(builtin_transform_update_inverse_bdc(&bdc, &bdcInverse), 0);
        ASSERT_EQ(builtin_transform_update_inverse_affine(&affine, &affineInverse), 0);
        // The mask leaves the inverse free to carry further bits of its own; the two that callers
        // test must come through exactly, neither lost nor added.
        EXPECT_EQ(eisInverse.flags & kCallerBits, flags);
        EXPECT_EQ(bdcInverse.flags & kCallerBits, flags);
        EXPECT_EQ(affineInverse.flags & kCallerBits, flags);
    }
}

// Source and target may be the same record. An inverse that stored a result before reading the
// inputs it still needs would spoil itself, as the affine translation depends on the matrix too.
TEST(builtin, InverseCanBeBuiltInPlace)
{
    const datacache_api_eis_type eis = Eis(3, -2);
    const datacache_api_affine_transform_type affine = Straighten(1.5, 959.5, 539.5);
    datacache_api_eis_type eisApart{};
    datacache_api_bdc_type bdcApart{};
    datacache_api_affine_transform_type affineApart{};
    ASSERT_EQ(builtin_transform_update_inverse_eis(&eis, &eisApart), 0);
    ASSERT_EQ(builtin_transform_update_inverse_bdc(&kBarrel, &bdcApart), 0);
    ASSERT_EQ(builtin_transform_update_inverse_affine(&affine, &affineApart), 0);

    datacache_api_eis_type eisInPlace = eis;
    datacache_api_bdc_type bdcInPlace = kBarrel;
    datacache_api_affine_transform_type affineInPlace = affine;
    ASSERT_EQ(builtin_transform_update_inverse_eis(&eisInPlace, &eisInPlace), 0);
    ASSERT_EQ(builtin_transform_update_inverse_bdc(&bdcInPlace, &bdcInPlace), 0);
    ASSERT_EQ(builtin_transform_update_inverse_affine(&affineInPlace, &affineInPlace), 0);
    // Comparing bytes covers every field, including flags and any the test does not name.
    EXPECT_EQ(std::memcmp(&eisInPlace, &eisApart, sizeof eisApart), 0);
    EXPECT_EQ(std::memcmp(&bdcInPlace, &bdcApart, sizeof bdcApart), 0);
    EXPECT_EQ(std::memcmp(&affineInPlace, &affineApart, sizeof affineApart), 0);
}

// ---------------------------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    // Holds the whole call, so that cases can reach different library functions and pass null
    // pointers, with the status as the common result.
    std::function<int()> call;
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c)
{
    return out << c.name;
}

// Returns the raw status for cases where failure is the expected outcome. A temporary passed as
// records lives until the call ends, so the pointers in data stay good.
int Forward(const Records& records, Point p)
{
    const auto data = records.Data();
    Point out{};
    return builtin_transform_src_to_dst(&data, &out.x, &out.y, p.x, p.y);
}

int Backward(const Records& records, Point p)
{
    const auto data = records.Data();
    Point out{};
    return builtin_transform_dst_to_src(&data, &out.x, &out.y, p.x, p.y);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
// The determinant is 1 * 4 - 2 * 2 = 0, so the forward direction, which needs the inverse matrix,
// has no answer.
const datacache_api_affine_transform_type kSingular = Affine(1, 2, 2, 4, 0, 0);
// A zero norm radius leaves rho = r / norm undefined, although the record is enabled and has a
// coefficient.
const datacache_api_bdc_type kNoRadius = Bdc(960, 540, 0, {0.1F});
// rho (1 - 0.3 rho^2) never exceeds 0.703, so no destination point samples 0.9 out.
const datacache_api_bdc_type kFolding = Bdc(0, 0, 1000, {-0.3F});

class Failure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failure, ReportsNonZero)
{
    EXPECT_NE(GetParam().call(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    builtin, Failure,
    ::testing::Values(
        FailureCase{"NoDataForward",
                    [] {
                        float x = 0;
                        float y = 0;
                        return builtin_transform_src_to_dst(nullptr, &x, &y, 1, 2);
                    }},
        FailureCase{"NoDataBackward",
                    [] {
                        float x = 0;
                        float y = 0;
                        return builtin_transform_dst_to_src(nullptr, &x, &y, 1, 2);
                    }},
        FailureCase{"NoOutput",
                    [] {
                        const auto data = With(Upright()).Data();
                        float y = 0;
                        return builtin_transform_src_to_dst(&data, nullptr, &y, 1, 2);
                    }},
        FailureCase{"NaNPoint", [] { return Forward(With(Upright()), {kNaN, 2}); }},
        FailureCase{"InfinitePoint",
                    [] { return Backward(With(Upright()), {1, std::numeric_limits<float>::infinity()}); }},
        FailureCase{"ResultBeyondFloat",
                    [] {
                        return Backward(With(Upright(), {}, {}, Affine(3e38F, 0, 0, 1, 0, 0)), {1e3F, 0});
                    }},
        FailureCase{"NaNAngle", [] { return Forward(With(Rotation(kNaN, 10, 10, 10, 10)), {1, 2}); }},
        FailureCase{"NaNShift", [] { return Forward(With(Upright(), Eis(kNaN, 0)), {1, 2}); }},
        FailureCase{"SingularAffineForward", [] { return Forward(With(Upright(), {}, {}, kSingular), {1, 2}); }},
        FailureCase{"SingularAffineInverse",
                    [] {
                        datacache_api_affine_transform_type inverse{};
                        return builtin_transform_update_inverse_affine(&kSingular, &inverse);
                    }},
        FailureCase{"NaNAffineBackward",
                    [] { return Backward(With(Upright(), {}, {}, Affine(1, 0, 0, 1, kNaN, 0)), {1, 2}); }},
        FailureCase{"BdcWithoutRadiusForward", [] { return Forward(With(Upright(), {}, kNoRadius), {1, 2}); }},
        FailureCase{"BdcWithoutRadiusBackward", [] { return Backward(With(Upright(), {}, kNoRadius), {1, 2}); }},
        FailureCase{"BdcWithoutRadiusInverse",
                    [] {
                        datacache_api_bdc_type inverse{};
                        return builtin_transform_update_inverse_bdc(&kNoRadius, &inverse);
                    }},
        FailureCase{"BdcBeyondReach", [] { return Forward(With(Upright(), {}, kFolding), {900, 0}); }},
        FailureCase{"BdcBeyondReachInverseRecord",
                    [] { return Forward(With(Upright(), {}, kFolding).Inverse(), {900, 0}); }},
        FailureCase{"EisInverseWithoutRecord",
                    [] {
                        datacache_api_eis_type inverse{};
                        return builtin_transform_update_inverse_eis(nullptr, &inverse);
                    }},
        FailureCase{"EisInverseWithoutTarget",
                    [] {
                        const datacache_api_eis_type raw = Eis(1, 2);
                        return builtin_transform_update_inverse_eis(&raw, nullptr);
                    }},
        FailureCase{"BdcInverseWithoutRecord",
                    [] {
                        datacache_api_bdc_type inverse{};
                        return builtin_transform_update_inverse_bdc(nullptr, &inverse);
                    }},
        FailureCase{"AffineInverseWithoutTarget",
                    [] { return builtin_transform_update_inverse_affine(&kSingular, nullptr); }}),
    CaseName<FailureCase>);

// A bad record costs only its own stage: the caller ignores the status and still gets a point.
TEST(builtin, FailedStageIsSkipped)
{
    const Records records = With(Upright(), Eis(3, -2), {}, kSingular);
    const auto data = records.Data();
    Point out{};
    // The status is non-zero because of the singular matrix, yet the EIS result must still be
    // written: (100 - 3, 100 + 2) = (97, 102).
    EXPECT_NE(builtin_transform_src_to_dst(&data, &out.x, &out.y, 100, 100), 0);
    ExpectNear(out, {97, 102}, 1e-3, "EIS only");
}

} // namespace
