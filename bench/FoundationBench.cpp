#include "Common/Log/Log.hpp"
#include "Common/TransformTypeMatrix.hpp"

#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>

namespace VXR::ImagePipeline::Bench {

// Lines go into a string buffer so the figures are the writer's, not the terminal's.
class SilentOutput {
public:
    SilentOutput() : m_Old(std::cout.rdbuf(m_Sink.rdbuf())) {}
    ~SilentOutput() { std::cout.rdbuf(m_Old); }
    void Reset() { m_Sink.str({}); }

private:
    std::ostringstream m_Sink;
    std::streambuf* m_Old;
};

void LogLineAtPrintLevel(benchmark::State& state)
{
    SilentOutput output;
    for (auto _ : state) {
        Log(EnumLogLevel::Warning) << "Transform data for edge " << 42 << " refused" << std::endl;
        output.Reset();
    }
}
BENCHMARK(LogLineAtPrintLevel);

void LogLineBelowPrintLevel(benchmark::State& state)
{
    SilentOutput output;
    for (auto _ : state) {
        Log(EnumLogLevel::Verbose) << "Transform data for edge " << 42 << " refused" << std::endl;
    }
}
BENCHMARK(LogLineBelowPrintLevel);

TransformTypeMatrix MakeMatrix()
{
    TransformTypeMatrix matrix;
    matrix.Set(0.98, -0.17, 0.17, 0.98, 12.5, -7.25);
    return matrix;
}

void MatrixPointProduct(benchmark::State& state)
{
    const auto matrix = MakeMatrix();
    Coordinate::Cartesian2D p{0.25, 0.75};
    for (auto _ : state) {
        benchmark::DoNotOptimize(p = matrix * p);
    }
}
BENCHMARK(MatrixPointProduct);

void MatrixInverse(benchmark::State& state)
{
    auto matrix = MakeMatrix();
    for (auto _ : state) {
        benchmark::DoNotOptimize(matrix);
        benchmark::DoNotOptimize(matrix.GetInverse());
    }
}
BENCHMARK(MatrixInverse);

void MatrixProduct(benchmark::State& state)
{
    auto a = MakeMatrix();
    const auto b = MakeMatrix().GetInverse();
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(a * b);
    }
}
BENCHMARK(MatrixProduct);

} // namespace VXR::ImagePipeline::Bench
