/*
 * Moves one point between source and destination pictures by running it through up to four stages
 * in double precision, then narrowing the result to float. The two mapping entry points share Map,
 * which fixes the stage order and calls one small function per stage and direction, each of which
 * updates the point in place. Each stage reads the form bit of its record to choose between a
 * direct formula and an inversion. BDC is the exception: its forward direction has no closed
 * formula and is solved numerically, using a fitted polynomial as a first guess. The
 * update_inverse functions prepare records ahead of time and reuse the same validation and
 * inversion helpers, so both paths judge a record by the same tests.
 */
#include "builtin_transform.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

namespace {

constexpr int kOk = BUILTIN_TRANSFORM_OK;
constexpr int kErrorArgument = BUILTIN_TRANSFORM_ERROR_ARGUMENT;
constexpr int kErrorRecord = BUILTIN_TRANSFORM_ERROR_RECORD;
constexpr int kErrorRange = BUILTIN_TRANSFORM_ERROR_RANGE;

constexpr std::size_t kCoeffs = DATACACHE_API_BDC_COEFF_COUNT;

// Positions stay in double through all stages and are rounded to float once, at the end of Map, so
// stages do not add up float rounding.
struct Point {
    double x;
    double y;
};

bool Finite(double v)
{
    return std::isfinite(v);
}

// For EIS and affine records this bit changes what the numbers mean, so misreading it reverses the
// mapping. For BDC it only says whether the fitted inverse coefficients may be consulted; k means
// the same in both forms.
bool InverseForm(std::uint32_t flags)
{
    return (flags & DATACACHE_API_FLAG_INVERSE_FORM) != 0;
}

// ---------------------------------------------------------------------------------------------
// Rotation

struct Rotation {
    // Kept as matrix entries rather than an angle so that quarter turns hold exact 0, 1 and -1.
    // The same pair serves both directions, the reverse one using the transposed matrix.
    double cos;
    double sin;
    Point srcCentre;
    Point dstCentre;
};

// The size is converted to double before the subtraction and the guard covers 0 and 1, so an
// unsigned 0 cannot wrap around. A width of 1920 gives 959.5; sizes 0 and 1 both give 0.
double Centre(std::uint32_t size)
{
    return size > 1 ? (static_cast<double>(size) - 1.0) * 0.5 : 0.0;
}

int MakeRotation(const datacache_api_rotation_type& record, Rotation& rotation)
{
    const double angle = record.angle_deg;
    if (!Finite(angle)) {
        return kErrorRecord;
    }
    // Bring the angle into [0, 360) so that the exact comparisons below catch every spelling of a
    // quarter turn: -90 becomes 270, and 450 becomes 90.
    double turn = std::fmod(angle, 360.0);
    if (turn < 0.0) {
        turn += 360.0;
    }
    // A tiny negative angle such as -1e-20 plus 360 rounds to exactly 360.0; this folds it back to
    // 0 so it takes the exact branch.
    if (turn >= 360.0) {
        turn -= 360.0;
    }
    // Quarter turns must land exactly on pixel centres, which cos(pi / 2) does not give.
    if (turn == 0.0) {
        rotation.cos = 1.0;
        rotation.sin = 0.0;
    } else if (turn == 90.0) {
        rotation.cos = 0.0;
        rotation.sin = 1.0;
    } else if (turn == 180.0) {
        rotation.cos = -1.0;
        rotation.sin = 0.0;
    } else if (turn == 270.0) {
        rotation.cos = 0.0;
        rotation.sin = -1.0;
    } else {
        const double radians = turn * (std::numbers::pi / 180.0);
        rotation.cos = std::cos(radians);
        rotation.sin = std::sin(radians);
    }
    rotation.srcCentre = {Centre(record.src_width), Centre(record.src_height)};
    rotation.dstCentre = {Centre(record.dst_width), Centre(record.dst_height)};
    return kOk;
}

int RotationSrcToDst(const datacache_api_rotation_type& record, Point& p)
{
    Rotation r{};
    const int status = MakeRotation(record, r);
    if (status != kOk) {
        return status;
    }
    // Worked case: 90 degrees, 4 x 3 source, 3 x 4 destination, centres (1.5, 1) and (1, 1.5).
    // Source (0, 0) gives u = -1.5, v = -1 and lands at (1 + 1, 1.5 - 1.5) = (2, 0), the top-right
    // pixel.
    const double u = p.x - r.srcCentre.x;
    const double v = p.y - r.srcCentre.y;
    p = {r.dstCentre.x + r.cos * u - r.sin * v, r.dstCentre.y + r.sin * u + r.cos * v};
    return kOk;
}

int RotationDstToSrc(const datacache_api_rotation_type& record, Point& p)
{
    Rotation r{};
    const int status = MakeRotation(record, r);
    if (status != kOk) {
        return status;
    }
    const double u = p.x - r.dstCentre.x;
    const double v = p.y - r.dstCentre.y;
    // A rotation matrix is inverted by transposing it, so only the signs of the sin terms differ
    // from the forward case. The centres swap roles as well.
    p = {r.srcCentre.x + r.cos * u + r.sin * v, r.srcCentre.y - r.sin * u + r.cos * v};
    return kOk;
}

// ---------------------------------------------------------------------------------------------
// EIS

// The shift a source point undergoes, whichever form the record is in.
int EisForwardShift(const datacache_api_eis_type& record, Point& shift)
{
    const double dx = record.dx;
    const double dy = record.dy;
    if (!Finite(dx) || !Finite(dy)) {
        return kErrorRecord;
    }
    // Both directions take their sign from here, so they cannot disagree: a raw dx of 3 gives a
    // shift of -3, moving source x 10 to 7, and the reverse stage subtracts -3 to return to 10.
    shift = InverseForm(record.flags) ? Point{dx, dy} : Point{-dx, -dy};
    return kOk;
}

int EisSrcToDst(const datacache_api_eis_type& record, Point& p)
{
    Point shift{};
    const int status = EisForwardShift(record, shift);
    if (status == kOk) {
        p = {p.x + shift.x, p.y + shift.y};
    }
    return status;
}

int EisDstToSrc(const datacache_api_eis_type& record, Point& p)
{
    Point shift{};
    const int status = EisForwardShift(record, shift);
    if (status == kOk) {
        p = {p.x - shift.x, p.y - shift.y};
    }
    return status;
}

// ---------------------------------------------------------------------------------------------
// Affine

struct Affine {
    double a, b, c, d, e, f;
};

Point Apply(const Affine& m, Point p)
{
    return {m.a * p.x + m.b * p.y + m.e, m.c * p.x + m.d * p.y + m.f};
}

// Inverts the 2 x 2 part by its adjugate over the determinant, then derives the offset. The two
// arguments must be different objects, because entries of m are still read after the first entries
// of the result are written.
int Invert(const Affine& m, Affine& inverse)
{
    const double det = m.a * m.d - m.b * m.c;
    const double size = std::fabs(m.a) + std::fabs(m.b) + std::fabs(m.c) + std::fabs(m.d);
    // Relative test: a nearly flat matrix would throw points across the picture.
    if (!Finite(det) || !(std::fabs(det) > 1e-12 * size * size)) {
        return kErrorRecord;
    }
    inverse.a = m.d / det;
    inverse.b = -m.b / det;
    inverse.c = -m.c / det;
    inverse.d = m.a / det;
    // The offset has to be undone before the matrix, so the new offset is minus the inverse matrix
    // times the old one. With a = d = 2, b = c = 0 and e = 10, x maps to 2x + 10, and the inverse
    // gets a = 0.5, e = -5.
    inverse.e = -(inverse.a * m.e + inverse.b * m.f);
    inverse.f = -(inverse.c * m.e + inverse.d * m.f);
    return kOk;
}

Affine ToAffine(const datacache_api_affine_transform_type& record)
{
    return {record.a, record.b, record.c, record.d, record.e, record.f};
}

bool IsFinite(const Affine& m)
{
    return Finite(m.a) && Finite(m.b) && Finite(m.c) && Finite(m.d) && Finite(m.e) && Finite(m.f);
}

// A driver that never wrote the record leaves it zero; treat that as "no straightening".
bool IsUnset(const Affine& m)
{
    return m.a == 0.0 && m.b == 0.0 && m.c == 0.0 && m.d == 0.0 && m.e == 0.0 && m.f == 0.0;
}

// direct: the record's own direction is the one wanted; otherwise its inverse is applied.
int AffineStage(const datacache_api_affine_transform_type& record, bool direct, Point& p)
{
    const Affine m = ToAffine(record);
    if (!IsFinite(m)) {
        return kErrorRecord;
    }
    // Must come before the inversion, which would report a zero matrix as singular. The flag word
    // is not part of the test, so a record with only flags set also counts as unset.
    if (IsUnset(m)) {
        return kOk;
    }
    if (direct) {
        p = Apply(m, p);
        return kOk;
    }
    Affine inverse{};
    const int status = Invert(m, inverse);
    if (status == kOk) {
        p = Apply(inverse, p);
    }
    return status;
}

int AffineSrcToDst(const datacache_api_affine_transform_type& record, Point& p)
{
    // An inverse-form record already holds the source-to-destination map, so it is applied
    // directly; a raw one is inverted for each point. The opposite direction negates the same
    // test.
    return AffineStage(record, InverseForm(record.flags), p);
}

int AffineDstToSrc(const datacache_api_affine_transform_type& record, Point& p)
{
    return AffineStage(record, !InverseForm(record.flags), p);
}

// ---------------------------------------------------------------------------------------------
// BDC

struct Bdc {
    Point centre;
    double norm;
    double k[kCoeffs];
    // True when every k is zero. The centre and norm are then unchecked and norm may be 0, so
    // users must test this before dividing by norm.
    bool identity;
};

// Validates k first and the geometry only if some coefficient is nonzero, which lets an all-zero
// record pass as the identity. The contents of bdc count only when the status is OK. The fitted
// inverse fields are not examined here.
int MakeBdc(const datacache_api_bdc_type& record, Bdc& bdc)
{
    bdc.centre = {record.center_x, record.center_y};
    bdc.norm = record.norm_radius;
    bdc.identity = true;
    for (std::size_t i = 0; i < kCoeffs; ++i) {
        bdc.k[i] = record.k[i];
        if (!Finite(bdc.k[i])) {
            return kErrorRecord;
        }
        bdc.identity = bdc.identity && bdc.k[i] == 0.0;
    }
    if (bdc.identity) {
        return kOk;
    }
    if (!Finite(bdc.centre.x) || !Finite(bdc.centre.y) || !Finite(bdc.norm) || !(bdc.norm > 0.0)) {
        return kErrorRecord;
    }
    return kOk;
}

// 1 + k0 t + k1 t^2 + ... for t = rho^2, and its derivative in t.
void RadialScale(const double (&k)[kCoeffs], double t, double& scale, double& slope)
{
    // Horner's scheme carrying value and derivative together. ds must be updated before s because
    // it needs the previous s. With k[0] = 0.1, the rest zero and t = 4, scale is 1.4 and slope
    // 0.1.
    double s = k[kCoeffs - 1];
    double ds = 0.0;
    for (std::size_t i = kCoeffs - 1; i-- > 0;) {
        ds = ds * t + s;
        s = s * t + k[i];
    }
    scale = 1.0 + s * t;
    slope = s + ds * t;
}

// Distance of the source point for a destination point at normalised distance rho, and its
// derivative in rho.
void Distort(const double (&k)[kCoeffs], double rho, double& sigma, double& dsigma)
{
    double scale = 0.0;
    double slope = 0.0;
    const double t = rho * rho;
    RadialScale(k, t, scale, slope);
    sigma = rho * scale;
    // Chain rule on rho * scale(rho^2). For k[0] = 0.1 and rho = 2, sigma is 2.8 and the
    // derivative is 1.4 + 2 * 4 * 0.1 = 2.2. A value at or below zero marks a fold, where growing
    // rho no longer moves the source point outwards.
    dsigma = scale + 2.0 * t * slope;
}

// Solves Distort(rho) == sigma for rho on the branch that starts at the centre. Newton, kept
// inside a bracket so a poor start or a fold in the polynomial cannot run away.
bool Undistort(const double (&k)[kCoeffs], double sigma, double guess, double& rho)
{
    constexpr double kMaxRho = 1e4;
    if (!(sigma > 0.0)) {
        rho = 0.0;
        return true;
    }
    // lo holds the largest radius tried that fell short of sigma; hi holds one that overshot or
    // gave a non-finite value. hi stays infinite until that first happens.
    double lo = 0.0;
    double hi = HUGE_VAL;
    double r = (Finite(guess) && guess > 0.0) ? guess : sigma;
    for (int iteration = 0; iteration < 100; ++iteration) {
        double value = 0.0;
        double slope = 0.0;
        Distort(k, r, value, slope);
        const double error = value - sigma;
        const bool finite = Finite(error);
        if (finite && std::fabs(error) <= 1e-14 * sigma) {
            rho = r;
            // A root on a falling stretch of the curve lies past a fold, so it is reported as no
            // solution.
            return slope > 0.0;
        }
        if (finite && error < 0.0) {
            lo = r;
        } else {
            hi = r;
        }
        // An infinite next marks an unusable Newton step. It fails the bracket test below, which
        // then doubles r while there is no upper bound and bisects once there is one.
        double next = (finite && slope > 0.0) ? r - error / slope : HUGE_VAL;
        if (!(next > lo && next < hi)) {
            next = std::isinf(hi) ? 2.0 * r : 0.5 * (lo + hi);
        }
        // Ends the search for a source point the distortion never reaches. With k[0] = -0.1 alone,
        // sigma peaks near 1.22, so for 1.5 each try falls short and r grows until it passes this
        // limit.
        if (!(next <= kMaxRho)) {
            return false;
        }
        // Steps at rounding level: converged, whether by Newton or by a collapsed bracket.
        if (std::fabs(next - r) <= 1e-15 * r) {
            rho = next;
            return finite && slope > 0.0;
        }
        r = next;
    }
    return false;
}

int BdcDstToSrc(const datacache_api_bdc_type& record, Point& p)
{
    Bdc bdc{};
    const int status = MakeBdc(record, bdc);
    // The identity must leave before the division by norm below.
    if (status != kOk || bdc.identity) {
        return status;
    }
    const double u = p.x - bdc.centre.x;
    const double v = p.y - bdc.centre.y;
    double scale = 0.0;
    double slope = 0.0;
    // The squared radius is enough, so no root is taken, and scaling u and v alike keeps the point
    // on its ray. With centre (100, 100), norm 100 and k[0] = 0.1, destination (200, 100) has
    // scale 1.1 and reads source (210, 100). valid_radius does not limit this direction.
    RadialScale(bdc.k, (u * u + v * v) / (bdc.norm * bdc.norm), scale, slope);
    p = {bdc.centre.x + u * scale, bdc.centre.y + v * scale};
    return kOk;
}

// Starting point from the fitted inverse, if the record carries a usable one.
double InitialRho(const datacache_api_bdc_type& record, const Bdc& bdc, double sigma)
{
    if (!InverseForm(record.flags)) {
        return sigma;
    }
    // The stored radius is in pixels while sigma is in units of norm_radius. A record whose fit
    // was abandoned holds radius 0, so it falls back to sigma here.
    const double limit = static_cast<double>(record.inverse_valid_radius) / bdc.norm;
    // Outside its range the fitted polynomial diverges quickly; a plain start is safer.
    if (!Finite(limit) || !(sigma <= limit)) {
        return sigma;
    }
    const double t = sigma * sigma;
    double s = 0.0;
    for (std::size_t i = kCoeffs; i-- > 0;) {
        // Multiplying by t after each addition gives the lowest coefficient a factor of t, so s is
        // the correction without the leading 1. The result only seeds Undistort, so its error
        // affects the search rather than the accuracy aimed for.
        s = (s + static_cast<double>(record.inverse_k[i])) * t;
    }
    return sigma * (1.0 + s);
}

int BdcSrcToDst(const datacache_api_bdc_type& record, Point& p)
{
    Bdc bdc{};
    const int status = MakeBdc(record, bdc);
    if (status != kOk || bdc.identity) {
        return status;
    }
    const double u = p.x - bdc.centre.x;
    const double v = p.y - bdc.centre.y;
    const double sigma = std::hypot(u, v) / bdc.norm;
    // The centre maps to itself; leaving here avoids 0 / 0 in the scale below.
    if (!(sigma > 0.0)) {
        return kOk;
    }
    double rho = 0.0;
    if (!Undistort(bdc.k, sigma, InitialRho(record, bdc, sigma), rho)) {
        return kErrorRange;
    }
    // Undoes the reverse example: source (210, 100) has sigma 1.1, the solver finds rho 1, and u =
    // 110 shrinks to 100, giving (200, 100).
    const double scale = rho / sigma;
    p = {bdc.centre.x + u * scale, bdc.centre.y + v * scale};
    return kOk;
}

// Least-squares fit of rho / sigma - 1 as a polynomial in sigma^2 over [0, sigma_max].
void FitInverse(const Bdc& bdc, double validRadius, datacache_api_bdc_type& inverse)
{
    constexpr int kSamples = 64;
    constexpr std::size_t n = kCoeffs;
    // Cleared first so that each early return leaves coefficients and radius at zero, which
    // InitialRho treats as no fit.
    for (std::size_t i = 0; i < n; ++i) {
        inverse.inverse_k[i] = 0.0F;
    }
    inverse.inverse_valid_radius = 0.0F;

    double rhoMax = (Finite(validRadius) && validRadius > 0.0) ? validRadius / bdc.norm : 1.0;
    // Past a fold the correction is not one to one; fit only the part that is.
    double sigma = 0.0;
    double slope = 0.0;
    for (int i = 1; i <= kSamples; ++i) {
        const double rho = rhoMax * i / kSamples;
        Distort(bdc.k, rho, sigma, slope);
        if (!Finite(sigma) || !(slope > 0.05)) {
            // Falls back to the last good sample. With k[0] = -0.4 alone and rhoMax 1, the slope 1
            // - 1.2 rho^2 drops to 0.05 near rho 0.89, so sample 57 fails and rhoMax becomes 56 /
            // 64 = 0.875. Failure at the first sample gives 0, which is caught below.
            rhoMax = rhoMax * (i - 1) / kSamples;
            break;
        }
    }
    double sigmaMax = 0.0;
    Distort(bdc.k, rhoMax, sigmaMax, slope);
    if (!(rhoMax > 0.0) || !(sigmaMax > 0.0) || !Finite(sigmaMax)) {
        return;
    }

    // Normal equations in tau = (sigma / sigma_max)^2 keep the system well scaled.
    double m[n][n + 1] = {};
    // Samples are spread again over the possibly shortened range. Starting at 1 keeps sigma = 0
    // out of the division.
    for (int i = 1; i <= kSamples; ++i) {
        const double rho = rhoMax * i / kSamples;
        Distort(bdc.k, rho, sigma, slope);
        const double tau = (sigma / sigmaMax) * (sigma / sigmaMax);
        const double target = rho / sigma - 1.0;
        double basis[n];
        // Starts at tau, not 1: without a constant term the fitted scale is exactly 1 at the
        // centre, matching the form the record stores.
        double power = tau;
        for (std::size_t j = 0; j < n; ++j) {
            basis[j] = power;
            power *= tau;
        }
        for (std::size_t r = 0; r < n; ++r) {
            for (std::size_t c = 0; c < n; ++c) {
                m[r][c] += basis[r] * basis[c];
            }
            m[r][n] += basis[r] * target;
        }
    }
    // Gaussian elimination with row pivoting; the extra column n carries the right-hand side, so
    // it is swapped and reduced along with its row.
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t pivot = col;
        for (std::size_t r = col + 1; r < n; ++r) {
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) {
                pivot = r;
            }
        }
        if (!(std::fabs(m[pivot][col]) > 1e-300)) {
            return;
        }
        if (pivot != col) {
            for (std::size_t c = 0; c <= n; ++c) {
                const double swap = m[col][c];
                m[col][c] = m[pivot][c];
                m[pivot][c] = swap;
            }
        }
        for (std::size_t r = col + 1; r < n; ++r) {
            const double factor = m[r][col] / m[col][col];
            for (std::size_t c = col; c <= n; ++c) {
                m[r][c] -= factor * m[col][c];
            }
        }
    }
    double coeff[n];
    // Back substitution runs from the last row up, as each row needs the coefficients after it.
    for (std::size_t r = n; r-- > 0;) {
        double sum = m[r][n];
        for (std::size_t c = r + 1; c < n; ++c) {
            sum -= m[r][c] * coeff[c];
        }
        coeff[r] = sum / m[r][r];
    }
    // Back from tau to sigma^2: coefficient j scales with sigma_max^-2(j+1).
    const double inv = 1.0 / (sigmaMax * sigmaMax);
    double scale = inv;
    // Collected locally so that one coefficient too large for a float leaves the record with no
    // fit rather than half of one.
    float fitted[n];
    for (std::size_t j = 0; j < n; ++j) {
        const double value = coeff[j] * scale;
        if (!Finite(value) || std::fabs(value) > static_cast<double>(FLT_MAX)) {
            return;
        }
        fitted[j] = static_cast<float>(value);
        scale *= inv;
    }
    for (std::size_t j = 0; j < n; ++j) {
        inverse.inverse_k[j] = fitted[j];
    }
    inverse.inverse_valid_radius = static_cast<float>(sigmaMax * bdc.norm);
}

// ---------------------------------------------------------------------------------------------

bool FitsFloat(double v)
{
    return Finite(v) && std::fabs(v) <= static_cast<double>(FLT_MAX);
}

// Copies the input to the outputs before anything else can fail, so a missing data pointer, a
// non-finite input or an unusable result all hand back the original point. If either output
// pointer is null, neither is written.
int Map(const builtin_transform_data* data, float* xOut, float* yOut, float xIn, float yIn,
        bool forward)
{
    if (xOut == nullptr || yOut == nullptr) {
        return kErrorArgument;
    }
    *xOut = xIn;
    *yOut = yIn;
    if (data == nullptr) {
        return kErrorArgument;
    }
    Point p{xIn, yIn};
    if (!Finite(p.x) || !Finite(p.y)) {
        return kErrorRange;
    }
    // A failed stage leaves the point alone; the rest still run so the result stays usable.
    int status = kOk;
    // Keeps the first failure; later stages still run but cannot replace its code.
    auto note = [&status](int stageStatus) {
        if (status == kOk) {
            status = stageStatus;
        }
    };
    // The two branches must remain mirror images, since the EIS, BDC and affine stages do not
    // commute with the rotation or, in general, with each other.
    if (forward) {
        if (data->rotation != nullptr) {
            note(RotationSrcToDst(*data->rotation, p));
        }
        if (data->eis != nullptr) {
            note(EisSrcToDst(*data->eis, p));
        }
        if (data->bdc != nullptr) {
            note(BdcSrcToDst(*data->bdc, p));
        }
        if (data->affine != nullptr) {
            note(AffineSrcToDst(*data->affine, p));
        }
    } else {
        if (data->affine != nullptr) {
            note(AffineDstToSrc(*data->affine, p));
        }
        if (data->bdc != nullptr) {
            note(BdcDstToSrc(*data->bdc, p));
        }
        if (data->eis != nullptr) {
            note(EisDstToSrc(*data->eis, p));
        }
        if (data->rotation != nullptr) {
            note(RotationDstToSrc(*data->rotation, p));
        }
    }
    if (!FitsFloat(p.x) || !FitsFloat(p.y)) {
        note(kErrorRange);
        return status;
    }
    *xOut = static_cast<float>(p.x);
    *yOut = static_cast<float>(p.y);
    return status;
}

} // namespace

extern "C" {

int builtin_transform_src_to_dst(const builtin_transform_data* data, float* x_out, float* y_out,
                                 float x_in, float y_in)
{
    return Map(data, x_out, y_out, x_in, y_in, true);
}

int builtin_transform_dst_to_src(const builtin_transform_data* data, float* x_out, float* y_out,
                                 float x_in, float y_in)
{
    return Map(data, x_out, y_out, x_in, y_in, false);
}

int builtin_transform_update_inverse_eis(const datacache_api_eis_type* raw,
                                         datacache_api_eis_type* inverse)
{
    if (raw == nullptr || inverse == nullptr) {
        return kErrorArgument;
    }
    // A local copy is needed because raw and inverse may point to the same record.
    const datacache_api_eis_type source = *raw;
    *inverse = source;
    // Negating a record already in inverse form would flip its shift back while the flag still
    // claimed inverse form, so it is returned as it is.
    if (InverseForm(source.flags)) {
        return kOk;
    }
    if (!Finite(source.dx) || !Finite(source.dy)) {
        return kErrorRecord;
    }
    // 0 - x rather than -x so a zero shift stays +0 and a zeroed record stays zeroed.
    inverse->dx = 0.0F - source.dx;
    inverse->dy = 0.0F - source.dy;
    // The bit is added to the existing flags, so the enable and bypass bits survive.
    inverse->flags = source.flags | DATACACHE_API_FLAG_INVERSE_FORM;
    return kOk;
}

int builtin_transform_update_inverse_bdc(const datacache_api_bdc_type* raw,
                                         datacache_api_bdc_type* inverse)
{
    if (raw == nullptr || inverse == nullptr) {
        return kErrorArgument;
    }
    const datacache_api_bdc_type source = *raw;
    *inverse = source;
    // Unlike the EIS and affine versions, this has no early return for the inverse form: k is left
    // unchanged by the conversion, so a repeated call simply fits again.
    Bdc bdc{};
    const int status = MakeBdc(source, bdc);
    if (status != kOk) {
        return status;
    }
    inverse->flags = source.flags | DATACACHE_API_FLAG_INVERSE_FORM;
    if (bdc.identity) {
        for (std::size_t i = 0; i < kCoeffs; ++i) {
            inverse->inverse_k[i] = 0.0F;
        }
        inverse->inverse_valid_radius = 0.0F;
        return kOk;
    }
    // The fit may give up and the call still succeeds, because the forward solver can start from
    // sigma without it.
    FitInverse(bdc, source.valid_radius, *inverse);
    return kOk;
}

int builtin_transform_update_inverse_affine(const datacache_api_affine_transform_type* raw,
                                            datacache_api_affine_transform_type* inverse)
{
    if (raw == nullptr || inverse == nullptr) {
        return kErrorArgument;
    }
    const datacache_api_affine_transform_type source = *raw;
    *inverse = source;
    if (InverseForm(source.flags)) {
        return kOk;
    }
    const Affine m = ToAffine(source);
    if (!IsFinite(m)) {
        return kErrorRecord;
    }
    Affine inv{};
    // An unset record stays all zero, so AffineStage still recognises it as no straightening after
    // conversion.
    if (IsUnset(m)) {
        inv = m;
    } else {
        const int status = Invert(m, inv);
        if (status != kOk) {
            return status;
        }
    }
    const double values[] = {inv.a, inv.b, inv.c, inv.d, inv.e, inv.f};
    // All six values are checked before the first is stored; a failure therefore leaves inverse as
    // the full copy of raw made above.
    for (double value : values) {
        if (!FitsFloat(value)) {
            return kErrorRecord;
        }
    }
    inverse->a = static_cast<float>(inv.a);
    inverse->b = static_cast<float>(inv.b);
    inverse->c = static_cast<float>(inv.c);
    inverse->d = static_cast<float>(inv.d);
    inverse->e = static_cast<float>(inv.e);
    inverse->f = static_cast<float>(inv.f);
    inverse->flags = source.flags | DATACACHE_API_FLAG_INVERSE_FORM;
    return kOk;
}

} // extern "C"
