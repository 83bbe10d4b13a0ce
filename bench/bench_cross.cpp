// Two-dimensional cross-correlation: the whole call on the emulated board
// against conj(first) * second on the host and an FFTW inverse 2-D plan; and
// the host pass of the large squares alone against a memcpy of the same
// bytes.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ops/cross_power.h"
#include "paired.h"
#include "register.h"
#include "zadador/zadador.h"

namespace zadador_bench {
namespace {

// The library's host path takes over at this edge.
constexpr int kHostPathEdge = 1024;

void BenchCrossCorr(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    if (!PrepareBoard(state, n)) {
        return;
    }
    state.SetLabel(n >= kHostPathEdge ? "host path" : "board path");
    const auto edge = static_cast<std::size_t>(n);
    const std::size_t m = edge * edge;
    const std::size_t words = 2 * m;
    FloatBuffer first(words);
    FloatBuffer second(words);
    fftwf_plan plan =
        fftwf_plan_dft_2d(n, n, second.complex(), second.complex(), FFTW_BACKWARD, FFTW_MEASURE);
    FloatBuffer firstInput(words);
    FloatBuffer secondInput(words);
    FillUniform(firstInput, words, 7u + n);
    FillUniform(secondInput, words, 8u + n);

    auto restore = [&] {
        first.CopyFrom(firstInput);
        second.CopyFrom(secondInput);
    };
    auto lib = [&](int) { return ZOBAR_2D_Cross_corr(first.data(), second.data()); };
    // What a host program does with FFTW: conj(a) * b with the 1/(N*N) of
    // mode 1 folded in, then the inverse transform in place.
    auto ref = [&](int) {
        const float scale = 1.0f / static_cast<float>(m);
        float* a = first.data();
        float* b = second.data();
        for (std::size_t k = 0; k < m; ++k) {
            const float ar = a[2 * k];
            const float ai = a[2 * k + 1];
            const float br = b[2 * k];
            const float bi = b[2 * k + 1];
            b[2 * k] = (ar * br + ai * bi) * scale;
            b[2 * k + 1] = (ar * bi - ai * br) * scale;
        }
        fftwf_execute(plan);
    };

    restore();
    const int result = lib(0);
    FloatBuffer got(words);
    got.CopyFrom(second);
    restore();
    ref(0);
    if (result != 0) {
        state.SkipWithError("the library call failed");
    } else if (CheckResult(state, RelativeError(got.data(), second.data(), words), "cross")) {
        RunPaired(state, 1, restore, lib, ref);
        restore();
        CountDriverCalls(state, [&] { lib(0); });
    }
    fftwf_destroy_plan(plan);
}

// zadador::ops::ConjugateMultiply over the N x N square of the host path
// reads both arrays and writes them back in place; the reference copies the
// same 16 * N * N bytes with memcpy. Unit-magnitude values keep the
// repeated products finite, so nothing needs restoring.
void BenchConjugateMultiply(benchmark::State& state) {
    const auto edge = static_cast<std::size_t>(state.range(0));
    const std::size_t m = edge * edge;
    const std::size_t bytes = 2 * m * sizeof(float);
    FloatBuffer first(2 * m);
    FloatBuffer second(2 * m);
    FloatBuffer firstCopy(2 * m);
    FloatBuffer secondCopy(2 * m);
    FillUnitPhases(first, 11u);
    FillUnitPhases(second, 12u);

    auto lib = [&](int) {
        zadador::ops::ConjugateMultiply(first.data(), second.data(), m);
        benchmark::DoNotOptimize(second.data());
        return 0;
    };
    auto ref = [&](int) {
        std::memcpy(firstCopy.data(), first.data(), bytes);
        std::memcpy(secondCopy.data(), second.data(), bytes);
        benchmark::DoNotOptimize(secondCopy.data());
    };
    lib(0);
    ref(0);
    RunPaired(
        state, 1, [] {}, lib, ref);
    // Bytes read by the pass (and by the copies), per second of the pass.
    state.SetBytesProcessed(static_cast<std::int64_t>(2 * bytes) * state.iterations());
}

}  // namespace

void RegisterCrossCorrelation() {
    benchmark::RegisterBenchmark("ZOBAR_2D_Cross_corr", BenchCrossCorr)
        ->ArgName("N")
        ->Arg(512)
        ->Arg(1024)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ConjugateMultiply", BenchConjugateMultiply)
        ->ArgName("N")
        ->Arg(kHostPathEdge)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace zadador_bench
