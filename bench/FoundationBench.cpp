/*
 * Times a log line and the basic matrix operations, one at a time. With std::cout writing into a
 * string, a Warning line is set beside a Verbose one; with file descriptor 1 turned to /dev/null,
 * a Warning line is set beside fprintf of the same bytes. Both redirections are objects that put
 * the output back in their destructors, so they are made before the timed loop and live past it.
 * The matrix benchmarks start from one fixed matrix and keep the compiler from working out results
 * ahead of time.
 */
#include "Common/Log/Log.hpp"
#include "Common/TransformTypeMatrix.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace VXR::ImagePipeline::Bench {

// Lines go into a string buffer so the figures are the writer's, not the terminal's.
class SilentOutput {
public:
    SilentOutput() : m_Old(std::cout.rdbuf(m_Sink.rdbuf())) {}
    // Runs before m_Sink is destroyed, so std::cout is never left with a dead buffer.
    ~SilentOutput() { std::cout.rdbuf(m_Old); }
    void Reset() { m_Sink.str({}); }

private:
    // Must stay declared before m_Old, whose initialiser already uses this buffer.
    std::ostringstream m_Sink;
    std::streambuf* m_Old;
};

void LogLineAtPrintLevel(benchmark::State& state)
{
    SilentOutput output;
    for (auto _ : state) {
        Log(EnumLogLevel::Warning) << "Transform data for edge " << 42 << " refused" << std::endl;
        // Empties the sink each time, so the text does not pile up over the iterations.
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

// Standard output goes to /dev/null while it lives, so both variants pay the same write.
class NullStdout {
public:
    NullStdout() : m_Saved(::dup(STDOUT_FILENO))
    {
        // Text buffered earlier still goes to the real output, before the descriptor is switched.
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~NullStdout()
    {
        // Flushed while /dev/null is still in place; otherwise the buffered bytes would come out
        // on the real output.
        std::fflush(stdout);
        ::dup2(m_Saved, STDOUT_FILENO);
        ::close(m_Saved);
    }
    NullStdout(const NullStdout&) = delete;
    NullStdout& operator=(const NullStdout&) = delete;

private:
    int m_Saved;
};

void EmitLine()
{
    Log(EnumLogLevel::Warning) << "Transform data for edge " << 42 << " refused" << std::endl;
}

// The bytes one log line writes, header and all.
const std::string& LineBytes()
{
    // Captured once, on the first call; later calls return the same string.
    static const std::string bytes = [] {
        std::ostringstream sink;
        auto* old = std::cout.rdbuf(sink.rdbuf());
        EmitLine();
        std::cout.rdbuf(old);
        return sink.str();
    }();
    return bytes;
}

// A whole line to standard output, beside fprintf of the same bytes to the same stream.
void LogLineToStdout(benchmark::State& state)
{
    const NullStdout null;
    for (auto _ : state) {
        EmitLine();
    }
}
BENCHMARK(LogLineToStdout);

void FprintfSameBytesToStdout(benchmark::State& state)
{
    // Fetched ahead of the redirection and the loop, so the capture is not timed.
    const std::string& bytes = LineBytes();
    const NullStdout null;
    for (auto _ : state) {
        std::fprintf(stdout, "%s", bytes.c_str());
    }
}
BENCHMARK(FprintfSameBytesToStdout);

TransformTypeMatrix MakeMatrix()
{
    TransformTypeMatrix matrix;
    // The determinant is 0.98 * 0.98 + 0.17 * 0.17 = 0.9893, not zero, so an inverse exists.
    matrix.Set(0.98, -0.17, 0.17, 0.98, 12.5, -7.25);
    return matrix;
}

void MatrixPointProduct(benchmark::State& state)
{
    const auto matrix = MakeMatrix();
    Coordinate::Cartesian2D p{0.25, 0.75};
    for (auto _ : state) {
        // The result goes back into p, so each product has to wait for the one before it.
        benchmark::DoNotOptimize(p = matrix * p);
    }
}
BENCHMARK(MatrixPointProduct);

void MatrixInverse(benchmark::State& state)
{
    auto matrix = MakeMatrix();
    for (auto _ : state) {
        // The matrix is not const, so this makes the compiler assume it has changed and compute
        // the inverse afresh in each iteration.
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
