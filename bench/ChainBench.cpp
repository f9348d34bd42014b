// A chain of three executors (matrix, crop, one small table) beside the three transformers run
// one after the other by hand, on the same million points.
#include "Library/TransformerCrop.hpp"
#include "Library/TransformerMatrix.hpp"
#include "Library/TransformerTableX1.hpp"
#include "LibraryBase/TransformSystem/TransformerExecuter.hpp"

#include "PerPoint.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace VXR::ImagePipeline::Bench {

namespace {

using Coordinate::Cartesian2D;
using Lists = std::vector<std::vector<Cartesian2D>>;
using namespace Library;

// More points than the largest count ChainOverHand asks for, which it copies from the front of
// this list.
constexpr std::size_t kPoints = 1'000'000;

// Each transformer sits next to the data it takes, so the executors and the loops by hand work on
// the same objects and the same input.
struct Chain {
    std::shared_ptr<TransformerMatrix> matrix = std::make_shared<TransformerMatrix>();
    std::shared_ptr<TransformerCrop> crop = std::make_shared<TransformerCrop>();
    std::shared_ptr<TransformerTableSmallX1> table = std::make_shared<TransformerTableSmallX1>();
    std::shared_ptr<TransformTypeMatrix> matrixData = std::make_shared<TransformTypeMatrix>();
    // The numbers describe a centred window: 96 + 1728 + 96 = 1920 and 54 + 972 + 54 = 1080, so 5
    // percent goes on every side.
    std::shared_ptr<TransformTypeCrop> cropData = std::make_shared<TransformTypeCrop>(TransformTypeCrop{96, 54, 1728, 972, 1920, 1080});
    std::shared_ptr<TransformTypeTableSmallX1> tableData = std::make_shared<TransformTypeTableSmallX1>();
    Lists in;

    Chain()
    {
        // A 2-degree turn about the centre of a 1920 x 1080 picture, in pixels.
        const double c = 0.9993908270190958;
        // c and s are the cosine and sine of 2 degrees; c * c + s * s is 1, so the matrix turns
        // without scaling.
        const double s = 0.03489949670250097;
        // The two offsets keep the centre in place: for x = 959.5 and y = 539.5, c * x - s * y
        // plus the first offset is 959.5 again, and the second row gives 539.5.
        matrixData->Set(c, -s, s, c, 959.5 - c * 959.5 + s * 539.5, 539.5 - s * 959.5 - c * 539.5);
        matrixData->srcWidth = matrixData->dstWidth = 1920;
        matrixData->srcHeight = matrixData->dstHeight = 1080;

        // A barrel-like dewarp over 16-pixel cells.
        auto& t = tableData->tables[0];
        // 121 columns of 16-pixel cells span 120 * 16 = 1920 pixels and 69 rows span 68 * 16 =
        // 1088, so the grid reaches past the last line of the picture.
        t.info = {16, 16, 121, 69, 0, 0, 121 * 69, 1920, 1080, 1920, 1080};
        for (std::uint32_t r = 0; r < 69; ++r) {
            for (std::uint32_t col = 0; col < 121; ++col) {
                const double x = col * 16.0 - 959.5;
                const double y = r * 16.0 - 539.5;
                // k is 1 at the centre and 0.92 at a corner, which pulls points inwards. For r = 0
                // and col = 0, x is -959.5 and y is -539.5, and the stored point is about (76.76,
                // 43.16).
                const double k = 1.0 - 0.08 * (x * x + y * y) / (959.5 * 959.5 + 539.5 * 539.5);
                // Points lie row by row; the factor 121 has to stay equal to the column count in
                // info.
                t.points[r * 121 + col] = {static_cast<float>(959.5 + x * k), static_cast<float>(539.5 + y * k)};
            }
        }

        // A fixed seed, so runs with the same standard library draw the same points.
        std::mt19937_64 generator(7);
        // Fractions of the picture, not pixels; 0.05 to 0.95 is the same share of it as the crop
        // window, 96 / 1920 to 1824 / 1920.
        std::uniform_real_distribution<double> unit(0.05, 0.95);
        in.assign(1, std::vector<Cartesian2D>(kPoints));
        for (auto& p : in[0]) {
            p = {unit(generator), unit(generator)};
        }
    }

    // Wraps the shared transformers and data in new executors. The order of the returned list is
    // the order of the steps: matrix, crop, table.
    TransformSystem::TransformerExecutorBase::Executers MakeExecutors() const
    {
        auto m = std::make_shared<TransformSystem::TransformerExecutor<TransformerMatrix>>(matrix);
        m->SetTransformData(matrixData);
        auto cr = std::make_shared<TransformSystem::TransformerExecutor<TransformerCrop>>(crop);
        cr->SetTransformData(cropData);
        auto tb = std::make_shared<TransformSystem::TransformerExecutor<TransformerTableSmallX1>>(table);
        tb->SetTransformData(tableData);
        return {m, cr, tb};
    }
};

// Built on the first call and then shared, read-only, by every benchmark here. The callers fetch
// it before their timed loop, so filling a million points is not measured.
const Chain& TheChain()
{
    static const Chain chain;
    return chain;
}

void ExecutorChain(benchmark::State& state)
{
    const auto& chain = TheChain();
    const auto executors = chain.MakeExecutors();
    Lists out;
    for (auto _ : state) {
        // The call goes to the first executor, with the whole list and position 0 in it.
        executors.front()->TransformCoordinates(executors, 0, &chain.in, &out);
        benchmark::DoNotOptimize(out.data());
    }
    ReportPerPoint(state, kPoints);
}
BENCHMARK(ExecutorChain)->Unit(benchmark::kMillisecond);

// The same three steps, each over all points, straight through the transformers.
template <int Steps>
void TransformersByHand(benchmark::State& state)
{
    const auto& chain = TheChain();
    // All three buffers are allocated whatever Steps is, outside the timed loop.
    std::vector<Cartesian2D> a(kPoints);
    std::vector<Cartesian2D> b(kPoints);
    std::vector<Cartesian2D> c(kPoints);
    for (auto _ : state) {
        std::size_t n = 0;
        // Steps is a bit mask: 1 is the matrix, 2 the crop, 4 the table, so 7 runs all three.
        // Loops that are not chosen are not compiled in.
        if constexpr (Steps & 1) {
            for (const auto& p : chain.in[0]) {
                chain.matrix->TransformCoordinate(*chain.matrixData, p, a[n++], 0);
            }
        }
        if constexpr (Steps & 2) {
            n = 0;
            // Reads the original input, not the matrix's output in a, so with 7 the time is a sum
            // of three separate passes and not a chain.
            for (const auto& p : chain.in[0]) {
                chain.crop->TransformCoordinate(*chain.cropData, p, b[n++], 0);
            }
        }
        if constexpr (Steps & 4) {
            n = 0;
            for (const auto& p : chain.in[0]) {
                // n moves on only when the point is accepted, so the next one reuses a refused
                // point's slot: accepted, refused, accepted fills c[0] and c[1].
                n += chain.table->TransformCoordinate(*chain.tableData, p, c[n], 0) ? 1 : 0;
            }
        }
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
        benchmark::DoNotOptimize(c.data());
    }
    ReportPerPoint(state, kPoints);
}
BENCHMARK_TEMPLATE(TransformersByHand, 1)->Name("Matrix")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(TransformersByHand, 2)->Name("Crop")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(TransformersByHand, 4)->Name("SmallTable")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(TransformersByHand, 7)->Name("SumOfTheThree")->Unit(benchmark::kMillisecond);

// The chain against the three steps by hand on the first N points, interleaved; the counter is
// their ratio. With one point the chain's own cost per call shows; with many, its cost per point.
void ChainOverHand(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const auto& chain = TheChain();
    const auto executors = chain.MakeExecutors();
    const auto n = static_cast<std::size_t>(state.range(0));
    const Lists in{std::vector<Cartesian2D>(chain.in[0].begin(), chain.in[0].begin() + static_cast<std::ptrdiff_t>(n))};
    Lists out;
    std::vector<Cartesian2D> a(n);
    std::vector<Cartesian2D> b(n);
    std::vector<Cartesian2D> c(n);
    // Enough calls per round that the clock's own cost does not count.
    const std::size_t calls = std::max<std::size_t>(1, 20000 / n);
    double viaChain = 0.0;
    double byHand = 0.0;
    for (auto _ : state) {
        // Both sides are timed within the same iteration, so a change in the machine's speed
        // during the run touches both sums.
        auto start = Clock::now();
        for (std::size_t k = 0; k < calls; ++k) {
            executors.front()->TransformCoordinates(executors, 0, &in, &out);
            benchmark::DoNotOptimize(out.data());
        }
        viaChain += std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        for (std::size_t k = 0; k < calls; ++k) {
            for (std::size_t i = 0; i < n; ++i) {
                chain.matrix->TransformCoordinate(*chain.matrixData, in[0][i], a[i], 0);
            }
            // Unlike in TransformersByHand, each step here reads the output of the one before it:
            // the crop takes a, the table takes b.
            for (std::size_t i = 0; i < n; ++i) {
                chain.crop->TransformCoordinate(*chain.cropData, a[i], b[i], 0);
            }
            std::size_t kept = 0;
            for (std::size_t i = 0; i < n; ++i) {
                kept += chain.table->TransformCoordinate(*chain.tableData, b[i], c[kept], 0) ? 1 : 0;
            }
            benchmark::DoNotOptimize(c.data());
            benchmark::DoNotOptimize(kept);
        }
        byHand += std::chrono::duration<double>(Clock::now() - start).count();
    }
    // Turns total seconds into nanoseconds per call: after 50 iterations of 20 calls, a sum of
    // 0.002 s becomes 2000 ns.
    const double perCall = 1e9 / (static_cast<double>(state.iterations()) * static_cast<double>(calls));
    state.counters["chain_ns_per_call"] = viaChain * perCall;
    state.counters["hand_ns_per_call"] = byHand * perCall;
    // Both sums cover the same number of calls, so no scaling is needed; above 1 the chain is the
    // slower side.
    state.counters["chain_over_hand"] = viaChain / byHand;
}
BENCHMARK(ChainOverHand)->Arg(1)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

} // namespace VXR::ImagePipeline::Bench
