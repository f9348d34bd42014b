// The inverse of a dewarp-like table of each size, beside a plain scan conversion of every
// triangle onto the inverse grid that gives the same bits.
#include "Common/TableInfo.hpp"
#include "Common/TransformTypeTable.hpp"
#include "Common/TriangulationMath.hpp"
#include "Service/Triangulator/InverseTableLimits.hpp"
#include "Service/Triangulator/Triangulator.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

namespace VXR::ImagePipeline::Bench {

namespace {

using Clock = std::chrono::steady_clock;
using Service::InverseTableLimits;
using Service::Triangulator;

struct Forward {
    TableInfo info;
    std::vector<Point> points;
};

// Barrel correction slightly zoomed, so the border overshoots the destination on every side and
// the inverse grid covers all of it: 241 x 136 points on 3840 x 2160, 641 x 237 on 5120 x 1888.
Forward DewarpLike(std::uint32_t columns, std::uint32_t rows, std::uint16_t cell, std::uint32_t width,
    std::uint32_t height)
{
    Forward table;
    const double sourceWidth = (columns - 1.0) * cell;
    const double sourceHeight = (rows - 1.0) * cell;
    table.info = {cell, cell, columns, rows, 0, 0, columns * rows, static_cast<std::uint32_t>(sourceWidth),
        static_cast<std::uint32_t>(sourceHeight), width, height};
    const double cx = sourceWidth / 2;
    const double cy = sourceHeight / 2;
    const double scaleX = 1.04 * width / sourceWidth;
    const double scaleY = 1.04 * height / sourceHeight;
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint32_t c = 0; c < columns; ++c) {
            const double x = (c * static_cast<double>(cell) - cx) / cx;
            const double y = (r * static_cast<double>(cell) - cy) / cy;
            const double k = 1.0 + 0.06 * (x * x + y * y) / 2;
            table.points.push_back({static_cast<float>(width / 2.0 + x * k * cx * scaleX),
                static_cast<float>(height / 2.0 + y * k * cy * scaleY)});
        }
    }
    return table;
}

const Forward& SmallTable()
{
    static const Forward table = DewarpLike(256, 129, 16, 3840, 2160);
    return table;
}

const Forward& LargeTable()
{
    static const Forward table = DewarpLike(641, 237, 8, 5120, 1888);
    return table;
}

bool Usable(const Point& p)
{
    return p.x >= 0.0F && std::isfinite(p.x);
}

Point GridPosition(std::uint32_t first, std::uint32_t column, std::uint16_t cellWidth, std::uint32_t firstRow,
    std::uint32_t row, std::uint16_t cellHeight)
{
    return {static_cast<float>(static_cast<std::uint64_t>(first + column) * cellWidth),
        static_cast<float>(static_cast<std::uint64_t>(firstRow + row) * cellHeight)};
}

// Every triangle in the order it is made, onto the window of grid lines around its box (whole
// pixels there, so no grid point of the box falls outside it), each grid point tested against the
// box and the area; the first hit keeps it.
bool PlainInverse(const Forward& forward, TableInfo& inverse, std::span<Point> out)
{
    const TableInfo& f = forward.info;
    const std::vector<Point>& P = forward.points;
    const InverseTableLimits limits(f, P);
    inverse = {f.cellWidth, f.cellHeight, limits.columnCount, limits.rowCount, limits.firstColumn, limits.firstRow,
        static_cast<std::uint32_t>(limits.columnCount) * limits.rowCount, f.dstWidth, f.dstHeight, f.srcWidth,
        f.srcHeight};
    if (out.size() < inverse.pointCount) {
        return false;
    }
    std::fill_n(out.begin(), inverse.pointCount, Point{-1.0F, -1.0F});
    std::vector<std::uint8_t> taken(inverse.pointCount, 0);
    const auto window = [](float low, float high, std::uint16_t cell, std::uint32_t first, std::uint32_t count) {
        const double from = std::floor(low / static_cast<double>(cell)) - first;
        const double to = std::ceil(high / static_cast<double>(cell)) - first;
        return std::pair{static_cast<std::uint32_t>(std::clamp(from, 0.0, static_cast<double>(count))),
            static_cast<std::uint32_t>(std::clamp(to + 1, 0.0, static_cast<double>(count)))};
    };
    const auto scan = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        const Point &A = P[a], &B = P[b], &C = P[c];
        if (!Usable(A) || !Usable(B) || !Usable(C)) {
            return;
        }
        const float minX = std::min({A.x, B.x, C.x});
        const float maxX = std::max({A.x, B.x, C.x});
        const float minY = std::min({A.y, B.y, C.y});
        const float maxY = std::max({A.y, B.y, C.y});
        const auto [i0, i1] = window(minX, maxX, inverse.cellWidth, inverse.firstColumn, inverse.columnCount);
        const auto [j0, j1] = window(minY, maxY, inverse.cellHeight, inverse.firstRow, inverse.rowCount);
        for (std::uint32_t j = j0; j < j1; ++j) {
            for (std::uint32_t i = i0; i < i1; ++i) {
                const std::size_t index = static_cast<std::size_t>(j) * inverse.columnCount + i;
                Point q = GridPosition(
                    inverse.firstColumn, i, inverse.cellWidth, inverse.firstRow, j, inverse.cellHeight);
                if (taken[index] != 0 || q.x < minX || q.x > maxX || q.y < minY || q.y > maxY ||
                    TriangulationMath::GetAreaOutsideBaseTriangleABC(q, A, B, C) > DBL_EPSILON) {
                    continue;
                }
                const auto node = [&](std::uint32_t n) {
                    return GridPosition(
                        f.firstColumn, n % f.columnCount, f.cellWidth, f.firstRow, n / f.columnCount, f.cellHeight);
                };
                TriangulationMath::BarycentricInterpolation(q, A, B, C, node(a), node(b), node(c));
                out[index] = q;
                taken[index] = 1;
            }
        }
    };
    for (std::uint32_t r = 0; r + 1 < f.rowCount; ++r) {
        for (std::uint32_t c = 0; c + 1 < f.columnCount; ++c) {
            const std::uint32_t b = c + r * f.columnCount;
            scan(b, b + 1, b + f.columnCount);
            scan(b + f.columnCount, b + 1, b + f.columnCount + 1);
        }
    }
    return true;
}

// Seconds per run of the plain conversion by table, so the triangulator's run after it can state its share.
std::map<const Forward*, double>& PlainTimes()
{
    static std::map<const Forward*, double> times;
    return times;
}

// One untimed run of each: a difference in any bit means the comparison measures nothing.
template <std::uint64_t N>
bool SameInverse(benchmark::State& state, const Forward& forward)
{
    std::vector<Point> plain(N);
    std::vector<Point> fast(N);
    TableInfo plainInfo;
    TableInfo fastInfo;
    if (!PlainInverse(forward, plainInfo, plain) ||
        !Triangulator().CreateInverseTable(forward.info, forward.points, fastInfo, fast)) {
        state.SkipWithError("the inverse table does not fit");
        return false;
    }
    using InfoBits = std::array<std::uint32_t, 9>;
    if (std::bit_cast<InfoBits>(plainInfo) != std::bit_cast<InfoBits>(fastInfo) ||
        !std::equal(plain.begin(), plain.end(), fast.begin(), [](const Point& a, const Point& b) {
            return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
        })) {
        state.SkipWithError("the triangulator and the plain conversion differ");
        return false;
    }
    return true;
}

template <std::uint64_t N>
void Plain(benchmark::State& state, const Forward& forward)
{
    if (!SameInverse<N>(state, forward)) {
        return;
    }
    // Too large for the stack as a whole record.
    const auto table = std::make_unique<TableData<N>>();
    std::int64_t done = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        PlainInverse(forward, table->info, table->points);
        benchmark::DoNotOptimize(table->points.data());
        benchmark::ClobberMemory();
        ++done;
    }
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    if (done > 0) {
        PlainTimes()[&forward] = elapsed.count() / static_cast<double>(done);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(table->info.pointCount));
}

template <std::uint64_t N>
void Triangulate(benchmark::State& state, const Forward& forward)
{
    if (!SameInverse<N>(state, forward)) {
        return;
    }
    const Triangulator triangulator;
    // Too large for the stack as a whole record.
    const auto table = std::make_unique<TableData<N>>();
    std::int64_t done = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        triangulator.CreateInverseTable(forward.info, forward.points, table->info, table->points);
        benchmark::DoNotOptimize(table->points.data());
        benchmark::ClobberMemory();
        ++done;
    }
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    const auto plain = PlainTimes().find(&forward);
    if (done > 0 && plain != PlainTimes().end() && plain->second > 0) {
        // Percent of the plain conversion's time; the goal is at most 130.
        state.counters["pct_of_plain_time"] = 100.0 * elapsed.count() / static_cast<double>(done) / plain->second;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(table->info.pointCount));
}

void PlainSmall(benchmark::State& state)
{
    Plain<kSmallTableSize>(state, SmallTable());
}

void TriangulateSmall(benchmark::State& state)
{
    Triangulate<kSmallTableSize>(state, SmallTable());
}

void PlainLarge(benchmark::State& state)
{
    Plain<kLargeTableSize>(state, LargeTable());
}

void TriangulateLarge(benchmark::State& state)
{
    Triangulate<kLargeTableSize>(state, LargeTable());
}

// Each plain run just before its triangulator run, so the share compares neighbours in time.
BENCHMARK(PlainSmall)->Unit(benchmark::kMillisecond);
BENCHMARK(TriangulateSmall)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(TriangulateLarge)->Unit(benchmark::kMillisecond);

} // namespace

} // namespace VXR::ImagePipeline::Bench
