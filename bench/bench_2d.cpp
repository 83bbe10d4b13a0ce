// Two-dimensional complex transforms on the emulated board, natural order
// (shift 0) and centre-swapped (shift 1), against a reused in-place FFTW 2-D
// plan on the same data.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstddef>
#include <cstring>

#include "board_setup.h"
#include "paired.h"
#include "register.h"
#include "zadador/zadador.h"

namespace zadador_bench {
namespace {

// The reference is single-thread FFTW; the board has one thread, or its
// default threads where threaded.
void Bench2d(benchmark::State& state, int shift, bool threaded) {
    const int n = static_cast<int>(state.range(0));
    if (!PrepareBoard(state, n, threaded ? kThreadedBoard : kDefaultBoard)) {
        return;
    }
    const auto edge = static_cast<std::size_t>(n);
    const std::size_t words = 2 * edge * edge;
    FloatBuffer work(words);
    fftwf_plan plan =
        fftwf_plan_dft_2d(n, n, work.complex(), work.complex(), FFTW_FORWARD, FFTW_MEASURE);
    FloatBuffer input(words);
    FillUniform(input, words, 99u + n);

    auto restore = [&] { work.CopyFrom(input); };
    auto lib = [&](int) { return ZOBAR_2D_Cfft(work.data(), shift); };
    auto ref = [&](int) { fftwf_execute(plan); };

    restore();
    const int first = lib(0);
    FloatBuffer got(words);
    got.CopyFrom(work);
    restore();
    ref(0);
    // With shift 1, the reference's element (r, c) is the library's element
    // ((r + h) mod n, (c + h) mod n).
    const std::size_t h = shift != 0 ? edge / 2 : 0;
    auto swapped = [edge, h](std::size_t i) {
        const std::size_t element = i / 2;
        const std::size_t r = (element / edge + h) % edge;
        const std::size_t c = (element % edge + h) % edge;
        return 2 * (r * edge + c) + i % 2;
    };
    if (first != 0) {
        state.SkipWithError("the library call failed");
    } else if (CheckResult(state, RelativeError(got.data(), work.data(), words, swapped), "2-D")) {
        RunPaired(state, 1, restore, lib, ref);
        restore();
        CountDriverCalls(state, [&] { lib(0); });
    }
    fftwf_destroy_plan(plan);
}

// The two copies of a 2-D transform alone: N x N complex values into area 2
// and back, against two memcpy of the same bytes to and from a host buffer.
void BenchCopies2d(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    if (!PrepareBoard(state, n)) {
        return;
    }
    const auto edge = static_cast<std::size_t>(n);
    const std::size_t words = 2 * edge * edge;
    FloatBuffer work(words), input(words), other(words);
    FillUniform(input, words, 7u + n);
    auto restore = [&] { work.CopyFrom(input); };
    auto lib = [&](int) {
        return ZOBAR_SetCplxDatas1(2, n * n, work.data()) |
               ZOBAR_GetCplxDatas1(2, n * n, work.data());
    };
    auto ref = [&](int) {
        std::memcpy(other.data(), work.data(), words * sizeof(float));
        std::memcpy(work.data(), other.data(), words * sizeof(float));
    };
    RunPaired(state, 1, restore, lib, ref);
}

}  // namespace

void RegisterTwoDimensional() {
    for (const int shift : {0, 1}) {
        benchmark::RegisterBenchmark(shift == 0 ? "ZOBAR_2D_Cfft/shift:0" : "ZOBAR_2D_Cfft/shift:1",
                                     Bench2d, shift, false)
            ->ArgName("N")
            ->Arg(256)
            ->Arg(512)
            ->Arg(1024)
            ->Arg(2048)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    // The board's default threads against single-thread FFTW.
    benchmark::RegisterBenchmark("ZOBAR_2D_Cfft/threads:auto/shift:0", Bench2d, 0, true)
        ->ArgName("N")
        ->Arg(1024)
        ->Arg(2048)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Copies2d", BenchCopies2d)
        ->ArgName("N")
        ->Arg(512)
        ->Arg(1024)
        ->Arg(2048)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace zadador_bench
