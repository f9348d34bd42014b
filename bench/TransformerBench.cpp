/*
 * Measures what the library's matrix, crop, built-in and one-table transformers cost per point, on
 * a million normalised points in scan or random order. The plain transformer benchmarks go through
 * RunTransformer, which first checks that every point is accepted and then times per-point calls.
 * The comparing benchmarks time a hand-written loop and the library calls one after another in
 * each iteration through TimeOf, add up the seconds and publish them as counters. Point sets and
 * dewarp tables are built once, on first use, and then shared read-only. TableOverBilinear also
 * forces the table mapper's variant, which is state outside the benchmark, and clears it at its
 * end.
 */
#include "Common/TransformTypeBuiltin.hpp"
#include "Common/TransformTypeCrop.hpp"
#include "Common/TransformTypeMatrix.hpp"
#include "Common/TransformTypeTable.hpp"
#include "Library/TransformerBuiltin.hpp"
#include "Library/TransformerCrop.hpp"
#include "Library/TableMapper.hpp"
#include "Library/TransformerMatrix.hpp"
#include "Library/TransformerTableX1.hpp"
#include "LibraryBase/TransformSystem/TransformerExecuter.hpp"

#include "VXR/Coordinate/Cartesian2D.hpp"

#include "PerPoint.hpp"

#include <benchmark/benchmark.h>
#include <builtin_transform.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace VXR::ImagePipeline::Bench {

namespace {

using Coordinate::Cartesian2D;
using Points = std::vector<Cartesian2D>;

// Change this together with kGridSide: RandomPoints makes kPoints points but ScanOrderPoints makes
// kGridSide², so otherwise the two orders would differ in length.
constexpr std::size_t kPoints = 1'000'000;
constexpr std::size_t kGridSide = 1'000; // kGridSide² == kPoints

// Row by row over the picture, the order a dewarp walks it.
const Points& ScanOrderPoints()
{
    // Built on the first call and kept until the program ends. Benchmarks fetch the reference
    // before their timed loop, so building the list is not measured.
    static const Points points = [] {
        Points p;
        p.reserve(kPoints);
        for (std::size_t row = 0; row < kGridSide; ++row) {
            for (std::size_t column = 0; column < kGridSide; ++column) {
                // The half step puts each point at the middle of its grid cell: coordinates run
                // from 0.5 / 1000 = 0.0005 to 999.5 / 1000 = 0.9995 and never touch the picture's
                // border.
                p.push_back({(static_cast<double>(column) + 0.5) / kGridSide, (static_cast<double>(row) + 0.5) / kGridSide});
            }
        }
        return p;
    }();
    return points;
}

// Fixed seed: every run and every variant sees the same points.
const Points& RandomPoints()
{
    static const Points points = [] {
        std::mt19937_64 generator(20240611);
        // Gives values in [0, 1), so no point lies outside the picture. The standard fixes the
        // generator's sequence but not the distribution's arithmetic, so another standard library
        // may give other points.
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        Points p(kPoints);
        for (auto& point : p) {
            point.x = unit(generator);
            point.y = unit(generator);
        }
        return p;
    }();
    return points;
}

// One untimed pass first: a refused point would mean the setup, not the code, is measured.
template <typename TTransformer, typename TData>
bool MapsAll(TTransformer& transformer, const TData& data, const Points& in, Points& out)
{
    // Stops at the first refused point, leaving the rest of out as it was. Results are written by
    // index, so out must already be as long as in.
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (!transformer.TransformCoordinate(data, in[i], out[i], 0)) {
            return false;
        }
    }
    return true;
}

// The caller names TTransformer; TData is deduced from the data. The data and points are taken by
// reference and stay the caller's.
template <typename TTransformer, typename TData>
void RunTransformer(benchmark::State& state, const TData& data, const Points& in)
{
    TTransformer transformer; // final: the calls below bind statically
    Points out(in.size());
    // Has to run before the loop over state: an error reported here together with the return means
    // no iteration is timed at all.
    if (!MapsAll(transformer, data, in, out)) {
        state.SkipWithError("transformer refused a point");
        return;
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < in.size(); ++i) {
            // The result can be ignored because MapsAll has just seen these same points accepted
            // with the same data.
            transformer.TransformCoordinate(data, in[i], out[i], 0);
        }
        // Letting the pointer escape and then clobbering memory makes the compiler treat every
        // stored result as read. Without the pair it could drop stores that the next iteration
        // overwrites.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    ReportPerPoint(state, in.size());
}

// Seconds one run of the body takes; interleaved rounds add these up per variant.
template <typename TBody>
double TimeOf(TBody&& body)
{
    const auto start = std::chrono::steady_clock::now();
    body();
    // Comes before the second clock reading so that pending stores to memory others can see are
    // made inside the measured interval and not moved past it.
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---- Matrix ----

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

// 1° rotation about the picture centre, slightly zoomed, in pixels.
TransformTypeMatrix PixelMatrix()
{
    const double angle = std::numbers::pi / 180.0;
    const double scale = 1.02;
    const double c = scale * std::cos(angle);
    const double s = scale * std::sin(angle);
    const double cx = (kWidth - 1U) / 2.0;
    const double cy = (kHeight - 1U) / 2.0;
    TransformTypeMatrix matrix;
    // The last two values are the translation that keeps the centre in place: c * cx - s * cy plus
    // the fifth value gives cx again, and likewise for cy. For 1920x1080 the centre is (959.5,
    // 539.5), halfway between the first and last pixel.
    matrix.Set(c, -s, s, c, cx - (c * cx - s * cy), cy - (s * cx + c * cy));
    return matrix;
}

// All four sizes are non-zero here, which BareAffinePixel needs because it subtracts one from each
// and divides by two of them.
TransformTypeMatrix SizedMatrix()
{
    TransformTypeMatrix matrix = PixelMatrix();
    matrix.srcWidth = kWidth;
    matrix.srcHeight = kHeight;
    matrix.dstWidth = kWidth;
    matrix.dstHeight = kHeight;
    return matrix;
}

// Differs from SizedMatrix in one zero size and in nothing else, so both matrix paths are measured
// with the same coefficients.
TransformTypeMatrix UnsizedMatrix()
{
    TransformTypeMatrix matrix = SizedMatrix();
    matrix.dstHeight = 0;
    return matrix;
}

// The transformer's arithmetic written in the loop body, so the compiler sees all of it.
void BareAffine(const TransformTypeMatrix& matrix, const Points& in, Points& out)
{
    // The coefficients lie column by column: x uses elements 0, 3 and 6, y uses 1, 4 and 7, the
    // last of each being the translation.
    const auto& m = matrix.m;
    for (std::size_t i = 0; i < in.size(); ++i) {
        // The sum is formed in double and narrowed to float, then widened again on storing. Both
        // conversions are part of the cost being compared, so keep them.
        const float x = static_cast<float>(m[0] * in[i].x + m[3] * in[i].y + m[6]);
        const float y = static_cast<float>(m[1] * in[i].x + m[4] * in[i].y + m[7]);
        out[i] = {static_cast<double>(x), static_cast<double>(y)};
    }
}

// The pixel path inlined: tells call cost apart from the scaling and division.
void BareAffinePixel(const TransformTypeMatrix& matrix, const Points& in, Points& out)
{
    const auto& m = matrix.m;
    // A picture's normalised range spans its size less one: 0.5 of a 1920 pixel width is 0.5 *
    // 1919 = 959.5. The subtraction is unsigned, so a size of zero would wrap to a huge number;
    // pass a matrix with every size set.
    const double sw = matrix.srcWidth - 1U;
    const double sh = matrix.srcHeight - 1U;
    const double dw = matrix.dstWidth - 1U;
    const double dh = matrix.dstHeight - 1U;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const double px = in[i].x * sw;
        const double py = in[i].y * sh;
        const float x = static_cast<float>(m[0] * px + m[3] * py + m[6]);
        const float y = static_cast<float>(m[1] * px + m[4] * py + m[7]);
        out[i] = {static_cast<double>(x) / dw, static_cast<double>(y) / dh};
    }
}

void MatrixPixelPath(benchmark::State& state)
{
    RunTransformer<Library::TransformerMatrix>(state, SizedMatrix(), RandomPoints());
}
BENCHMARK(MatrixPixelPath)->Unit(benchmark::kMillisecond);

void MatrixNormalisedPath(benchmark::State& state)
{
    RunTransformer<Library::TransformerMatrix>(state, UnsizedMatrix(), RandomPoints());
}
BENCHMARK(MatrixNormalisedPath)->Unit(benchmark::kMillisecond);

void BareAffineLoop(benchmark::State& state)
{
    // The sizes go unused, since BareAffine applies the coefficients straight to the normalised
    // points. That leaves the scaling and division out of this figure; BareAffinePixelLoop
    // includes them.
    const auto matrix = SizedMatrix();
    const Points& in = RandomPoints();
    Points out(in.size());
    for (auto _ : state) {
        BareAffine(matrix, in, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    ReportPerPoint(state, in.size());
}
BENCHMARK(BareAffineLoop)->Unit(benchmark::kMillisecond);

void BareAffinePixelLoop(benchmark::State& state)
{
    const auto matrix = SizedMatrix();
    const Points& in = RandomPoints();
    Points out(in.size());
    for (auto _ : state) {
        BareAffinePixel(matrix, in, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    ReportPerPoint(state, in.size());
}
BENCHMARK(BareAffinePixelLoop)->Unit(benchmark::kMillisecond);

// Interleaved rounds, so a noisy neighbour slows all three alike; the counters are the ratios.
void MatrixOverBareLoop(benchmark::State& state)
{
    const auto sized = SizedMatrix();
    const auto unsized = UnsizedMatrix();
    const Points& in = RandomPoints();
    Points out(in.size());
    Library::TransformerMatrix transformer;
    // Adds the escape of out's pointer inside the timed body, so the stores of an inlined
    // BareAffine count as used and the loop cannot be removed.
    const auto timeOf = [&out](auto&& body) {
        return TimeOf([&] {
            body();
            benchmark::DoNotOptimize(out.data());
        });
    };
    double bare = 0.0;
    double pixel = 0.0;
    double normalised = 0.0;
    // One iteration runs all three bodies, so the time the benchmark library prints is their sum.
    // Read the counters for the cost of a single variant.
    for (auto _ : state) {
        bare += timeOf([&] { BareAffine(sized, in, out); });
        pixel += timeOf([&] {
            for (std::size_t i = 0; i < in.size(); ++i) {
                transformer.TransformCoordinate(sized, in[i], out[i], 0);
            }
        });
        normalised += timeOf([&] {
            for (std::size_t i = 0; i < in.size(); ++i) {
                transformer.TransformCoordinate(unsized, in[i], out[i], 0);
            }
        });
    }
    // Turns summed seconds into nanoseconds per point, and must follow the loop, when the
    // iteration count is final. For example, 0.02 s over 10 iterations of 1,000,000 points is 0.02
    // * 1e9 / 1e7 = 2 ns.
    const double perPoint = 1e9 / (static_cast<double>(state.iterations()) * static_cast<double>(in.size()));
    state.counters["bare_ns"] = bare * perPoint;
    state.counters["pixel_ns"] = pixel * perPoint;
    state.counters["normalised_ns"] = normalised * perPoint;
    // A ratio of totals, so longer rounds weigh more than they would in a mean of per-round
    // ratios. The iteration and point counts cancel out.
    state.counters["pixel_over_bare"] = pixel / bare;
    state.counters["normalised_over_bare"] = normalised / bare;
}
BENCHMARK(MatrixOverBareLoop)->Unit(benchmark::kMillisecond);

// The list path and the executor against the inlined loop, interleaved; ratios as counters.
void MatrixListsOverBareLoop(benchmark::State& state)
{
    const auto sized = SizedMatrix();
    const Points& in = RandomPoints();
    Points out(in.size());
    Points batch;
    // Reserved once outside the timing; the clear() in each round keeps the capacity, so up to
    // in.size() results fit without an allocation being measured.
    batch.reserve(in.size());
    Library::TransformerMatrix transformer;
    auto shared = std::make_shared<Library::TransformerMatrix>();
    TransformSystem::TransformerExecutor<Library::TransformerMatrix> executor(shared);
    executor.SetTransformData(std::make_shared<const TransformTypeMatrix>(sized));
    // The chain wants shared pointers but the executor is a local, so the deleter does nothing.
    // Declaring the chain after the executor makes it go first on return, before its pointer would
    // dangle.
    const TransformSystem::TransformerExecutorBase::Executers chain{
        std::shared_ptr<TransformSystem::TransformerExecutorBase>(&executor, [](auto*) {})};
    // One list holding a copy of all the points, made before the timing starts.
    const std::vector<Points> lists{in};
    std::vector<Points> results;
    double bare = 0.0;
    double list = 0.0;
    double executed = 0.0;
    for (auto _ : state) {
        // The anchor here is the loop with scaling and division, not BareAffine, since the list
        // path and the executor get the sized matrix.
        bare += TimeOf([&] { BareAffinePixel(sized, in, out); });
        list += TimeOf([&] {
            batch.clear();
            transformer.TransformBatch(sized, in, batch);
        });
        executed += TimeOf([&] { chain.front()->TransformCoordinates(chain, 0, &lists, &results); });
    }
    const double perPoint = 1e9 / (static_cast<double>(state.iterations()) * static_cast<double>(in.size()));
    state.counters["bare_ns"] = bare * perPoint;
    state.counters["list_over_bare"] = list / bare;
    state.counters["executor_over_bare"] = executed / bare;
}
BENCHMARK(MatrixListsOverBareLoop)->Unit(benchmark::kMillisecond);

// ---- Crop ----

// The crop formula with the instruction itself, the anchor of the crop transformer's list path.
[[gnu::target("fma")]] void CropFmaLoop(const TransformTypeCrop& crop, const Points& in, Points& out)
{
    const double w = crop.width;
    const double h = crop.height;
    const double x0 = crop.xOffset;
    const double y0 = crop.yOffset;
    const double fw = crop.fullWidth;
    const double fh = crop.fullHeight;
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Maps a point of the crop to the full picture: with offset 320, width 1280 and full width
        // 1920, x = 0 gives 320 / 1920, about 0.167, and x = 1 gives 1600 / 1920, about 0.833. The
        // function's target attribute lets the builtin become the instruction; without it the
        // compiler may call the maths library instead, which would spoil the anchor.
        out[i] = {__builtin_fma(in[i].x, w, x0) / fw, __builtin_fma(in[i].y, h, y0) / fh};
    }
}

void CropListOverFmaLoop(benchmark::State& state)
{
    // Must precede the call to CropFmaLoop, which is compiled for fused multiply-add whatever the
    // processor offers and would die on an illegal instruction without it.
    if (__builtin_cpu_supports("fma") == 0) {
        state.SkipWithError("no fused multiply-add on this processor");
        return;
    }
    TransformTypeCrop crop{320, 180, 1280, 720, kWidth, kHeight};
    const Points& in = RandomPoints();
    Points out(in.size());
    Points batch;
    batch.reserve(in.size());
    Library::TransformerCrop transformer;
    double anchor = 0.0;
    double list = 0.0;
    double perPointCalls = 0.0;
    for (auto _ : state) {
        // The same points go through all three bodies in each round; the list path fills its own
        // batch, while the anchor and the per-point calls both overwrite out.
        anchor += TimeOf([&] { CropFmaLoop(crop, in, out); });
        list += TimeOf([&] {
            batch.clear();
            transformer.TransformBatch(crop, in, batch);
        });
        perPointCalls += TimeOf([&] {
            for (std::size_t i = 0; i < in.size(); ++i) {
                transformer.TransformCoordinate(crop, in[i], out[i], 0);
            }
        });
    }
    const double perPoint = 1e9 / (static_cast<double>(state.iterations()) * static_cast<double>(in.size()));
    state.counters["fma_ns"] = anchor * perPoint;
    state.counters["list_over_fma"] = list / anchor;
    state.counters["point_calls_over_fma"] = perPointCalls / anchor;
}
BENCHMARK(CropListOverFmaLoop)->Unit(benchmark::kMillisecond);

void Crop(benchmark::State& state)
{
    // The same crop numbers as in CropListOverFmaLoop, here timed through per-point calls alone.
    TransformTypeCrop crop;
    crop.xOffset = 320;
    crop.yOffset = 180;
    crop.width = 1280;
    crop.height = 720;
    crop.fullWidth = kWidth;
    crop.fullHeight = kHeight;
    RunTransformer<Library::TransformerCrop>(state, crop, RandomPoints());
}
BENCHMARK(Crop)->Unit(benchmark::kMillisecond);

// ---- Built-in transform ----

// Raw records as the driver writes them; the forward edge gets their inverse form, as the
// service hands it over.
TransformTypeBuiltin BuiltinBlock(float angleDeg, bool srcToDst)
{
    TransformTypeBuiltin block;
    // The angle argument goes into this record only; the straightening further down has a fixed
    // angle of 1°, so it is present even when the argument is 0.
    block.rotation = {angleDeg, kWidth, kHeight, kWidth, kHeight};
    block.eis = {DATACACHE_API_FLAG_ENABLE, 12.0F, -8.0F, 0};

    const float cx = (kWidth - 1U) / 2.0F;
    const float cy = (kHeight - 1U) / 2.0F;
    block.bdc.flags = DATACACHE_API_FLAG_ENABLE;
    block.bdc.center_x = cx;
    block.bdc.center_y = cy;
    // The distance from centre to corner, about 1100.8 pixels for 1920x1080, so a corner has a
    // normalised radius of 1.
    block.bdc.norm_radius = std::hypot(cx, cy);
    block.bdc.valid_radius = 0.0F;
    block.bdc.k[0] = -0.05F;

    const float angle = std::numbers::pi_v<float> / 180.0F;
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    // Same layout and fixed centre as the matrix in PixelMatrix, but in float and without the
    // zoom.
    block.straightenImage = {c, -s, s, c, cx - (c * cx - s * cy), cy - (s * cx + c * cy), DATACACHE_API_FLAG_ENABLE};

    // Each record is passed as both source and result, so its inverse replaces it. This has to
    // come after the records are filled. The rotation record is left alone and is the same for
    // both directions.
    if (srcToDst) {
        builtin_transform_update_inverse_eis(&block.eis, &block.eis);
        builtin_transform_update_inverse_bdc(&block.bdc, &block.bdc);
        builtin_transform_update_inverse_affine(&block.straightenImage, &block.straightenImage);
    }
    block.srcWidth = kWidth;
    block.srcHeight = kHeight;
    block.dstWidth = kWidth;
    block.dstHeight = kHeight;
    block.direction = srcToDst;
    return block;
}

// Arguments: rotation in tenths of a degree, direction (1 = source to destination).
void Builtin(benchmark::State& state)
{
    // Tenths allow fractions in the integer argument: 75 becomes 7.5°.
    const auto angle = static_cast<float>(state.range(0)) / 10.0F;
    const bool srcToDst = state.range(1) != 0;
    state.SetLabel(std::string(srcToDst ? "src->dst" : "dst->src") + (angle != 0.0F ? " rotated" : ""));
    RunTransformer<Library::TransformerBuiltin>(state, BuiltinBlock(angle, srcToDst), RandomPoints());
}
// Runs every combination: unrotated and 7.5°, each in both directions, four in all.
BENCHMARK(Builtin)->ArgsProduct({{0, 75}, {0, 1}})->Unit(benchmark::kMillisecond);

// ---- One-table transformers ----

// Barrel-like radial warp of each node's source pixel, scaled into the destination picture.
template <typename TTable>
std::unique_ptr<TTable> DewarpTable(std::uint32_t srcWidth, std::uint32_t srcHeight, std::uint16_t cell)
{
    // The caller must choose a TTable with room for columnCount * rowCount nodes, as the loops
    // below fill them all.
    auto table = std::make_unique<TTable>();
    auto& info = table->tables[0].info;
    info.cellWidth = cell;
    info.cellHeight = cell;
    // Nodes up to the first multiple of the cell at or beyond the last pixel.
    info.columnCount = (srcWidth - 1U + cell - 1U) / cell + 1U;
    // Rounds the division up and adds the node at zero. For 1080 rows and 16 pixel cells, (1079 +
    // 15) / 16 = 68, plus 1 is 69; the last node lies at 68 * 16 = 1088, past the last row 1079,
    // so every pixel has a node on both sides.
    info.rowCount = (srcHeight - 1U + cell - 1U) / cell + 1U;
    info.pointCount = info.columnCount * info.rowCount;
    info.srcWidth = srcWidth;
    info.srcHeight = srcHeight;
    info.dstWidth = kWidth;
    info.dstHeight = kHeight;

    const double cx = (srcWidth - 1U) / 2.0;
    const double cy = (srcHeight - 1U) / 2.0;
    const double r2Max = cx * cx + cy * cy;
    // Takes the last source pixel to the last destination pixel. It is 1 for a source of the
    // destination's width and 1919 / 2559, about 0.75, for one 2560 wide.
    const double scaleX = static_cast<double>(kWidth - 1U) / (srcWidth - 1U);
    const double scaleY = static_cast<double>(kHeight - 1U) / (srcHeight - 1U);
    for (std::uint32_t row = 0; row < info.rowCount; ++row) {
        for (std::uint32_t column = 0; column < info.columnCount; ++column) {
            const double dx = static_cast<double>(column * cell) - cx;
            const double dy = static_cast<double>(row * cell) - cy;
            // Falls from 1 at the centre to 0.9 at a corner pixel. In the small table the node at
            // (0, 0) has dx = -959.5 and dy = -539.5, so it is stored as (95.95, 53.95).
            const double factor = 1.0 - 0.1 * (dx * dx + dy * dy) / r2Max;
            // Nodes are stored row after row; Bilinear relies on this to find the node below by
            // adding columnCount.
            table->tables[0].points[row * info.columnCount + column] = {
                static_cast<float>((cx + dx * factor) * scaleX), static_cast<float>((cy + dy * factor) * scaleY)};
        }
    }
    return table;
}

// 1920x1080, 16 px cells: 121 x 69 nodes.
const TransformTypeTableSmallX1& SmallTable()
{
    static const auto table = DewarpTable<TransformTypeTableSmallX1>(kWidth, kHeight, 16);
    return *table;
}

// 2560x1440, 8 px cells: 321 x 181 nodes, beyond the small capacity.
const TransformTypeTableLargeX1& LargeTable()
{
    static const auto table = DewarpTable<TransformTypeTableLargeX1>(2560, 1440, 8);
    return *table;
}

void TableSmallScanOrder(benchmark::State& state)
{
    // Neighbouring points are 1.919 source pixels apart along a row, so about eight in succession
    // fall into the same 16 pixel cell. The random order jumps between cells instead, and the
    // difference shows what locality is worth.
    RunTransformer<Library::TransformerTableSmallX1>(state, SmallTable(), ScanOrderPoints());
}
BENCHMARK(TableSmallScanOrder)->Unit(benchmark::kMillisecond);

void TableSmallRandom(benchmark::State& state)
{
    RunTransformer<Library::TransformerTableSmallX1>(state, SmallTable(), RandomPoints());
}
BENCHMARK(TableSmallRandom)->Unit(benchmark::kMillisecond);

void TableLargeScanOrder(benchmark::State& state)
{
    // Cells are half as wide here and the steps longer, 2.559 pixels, so only about three
    // successive points share a cell.
    RunTransformer<Library::TransformerTableLargeX1>(state, LargeTable(), ScanOrderPoints());
}
BENCHMARK(TableLargeScanOrder)->Unit(benchmark::kMillisecond);

void TableLargeRandom(benchmark::State& state)
{
    RunTransformer<Library::TransformerTableLargeX1>(state, LargeTable(), RandomPoints());
}
BENCHMARK(TableLargeRandom)->Unit(benchmark::kMillisecond);

// Bilinear interpolation of the same grid, the anchor of the table transformers.
template <typename TTable>
void Bilinear(const TTable& data, const Points& in, Points& out)
{
    const auto& table = data.tables[0];
    const auto& info = table.info;
    const double sx = info.srcWidth - 1U;
    const double sy = info.srcHeight - 1U;
    const double dx = info.dstWidth - 1U;
    const double dy = info.dstHeight - 1U;
    const double cw = info.cellWidth;
    const double ch = info.cellHeight;
    std::size_t n = 0;
    for (const auto& p : in) {
        // Position in cells. With the small table, x = 0.5 gives 0.5 * 1919 / 16 = 59.97, that is
        // column 59 and a fraction fx of about 0.97, so the node of column 60 weighs most.
        const double px = p.x * sx / cw;
        const double py = p.y * sy / ch;
        // Truncating equals rounding down only for values that are not negative, and a negative or
        // NaN value must not reach the cast. Both point sets stay within 0 and 1.
        const auto c = static_cast<std::uint32_t>(px);
        const auto r = static_cast<std::uint32_t>(py);
        // The blend reads the next column and the next row too, so a cell in the last column or
        // row is skipped. Since skipped points leave no gap, out[n] need not belong to in[n].
        if (c + 1 >= info.columnCount || r + 1 >= info.rowCount) {
            continue;
        }
        const double fx = px - c;
        const double fy = py - r;
        const auto* row0 = &table.points[r * info.columnCount + c];
        const auto* row1 = row0 + info.columnCount;
        // Blends along x in the upper and the lower row first, then between the two rows by fy.
        const double x = (row0[0].x * (1 - fx) + row0[1].x * fx) * (1 - fy) + (row1[0].x * (1 - fx) + row1[1].x * fx) * fy;
        const double y = (row0[0].y * (1 - fx) + row0[1].y * fx) * (1 - fy) + (row1[0].y * (1 - fx) + row1[1].y * fx) * fy;
        // Nodes hold destination pixels, so dividing by the size less one brings the result back
        // to normalised coordinates.
        out[n++] = {x / dx, y / dy};
    }
    benchmark::DoNotOptimize(n);
}

// The list path and per-point calls against bilinear interpolation of the same grid and points,
// interleaved. Arguments: 0 small or 1 large table, 0 scan or 1 random order.
void TableOverBilinear(benchmark::State& state)
{
    // 0 the processor's choice; 1, 2, 3 the portable, SSE2 and AVX2 point loops.
    if (state.range(2) != 0) {
        // Argument 0 means no forcing, so the variants start at 1 and the enumeration value is one
        // less.
        const auto variant = static_cast<Library::TableMapper::Variant>(state.range(2) - 1);
        const auto available = Library::TableMapper::AvailableVariants();
        // Asked before forcing, so an unsupported variant is reported as skipped and the early
        // return leaves no forced variant behind.
        if (std::find(available.begin(), available.end(), variant) == available.end()) {
            state.SkipWithError("this processor cannot run the variant");
            return;
        }
        Library::TableMapper::ForceVariantForTesting(variant);
    }
    const Points& in = state.range(1) == 0 ? ScanOrderPoints() : RandomPoints();
    Points out(in.size());
    Points batch;
    batch.reserve(in.size());
    double anchor = 0.0;
    double list = 0.0;
    double perPoint = 0.0;
    // Generic because the small and large tables have different transformer and table types. It
    // holds the loop over state, which can be run through once per benchmark call, so just one
    // branch below may call it.
    const auto run = [&](auto& transformer, const auto& table) {
        for (auto _ : state) {
            anchor += TimeOf([&] { Bilinear(table, in, out); });
            list += TimeOf([&] {
                batch.clear();
                transformer.TransformBatch(table, in, batch);
            });
            perPoint += TimeOf([&] {
                for (std::size_t i = 0; i < in.size(); ++i) {
                    transformer.TransformCoordinate(table, in[i], out[i], 0);
                }
            });
        }
    };
    if (state.range(0) == 0) {
        Library::TransformerTableSmallX1 transformer;
        run(transformer, SmallTable());
    } else {
        Library::TransformerTableLargeX1 transformer;
        run(transformer, LargeTable());
    }
    const double scale = 1e9 / (static_cast<double>(state.iterations()) * static_cast<double>(in.size()));
    state.counters["bilinear_ns"] = anchor * scale;
    state.counters["list_over_bilinear"] = list / anchor;
    state.counters["point_calls_over_bilinear"] = perPoint / anchor;
    // The choice outlives this function, so it is cleared here; otherwise the next benchmark to
    // use the mapper would run with this variant.
    Library::TableMapper::ForceVariantForTesting(std::nullopt);
}
BENCHMARK(TableOverBilinear)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1, 2, 3}})
    ->ArgNames({"large", "random", "variant"})
    ->Unit(benchmark::kMillisecond);

} // namespace

} // namespace VXR::ImagePipeline::Bench
