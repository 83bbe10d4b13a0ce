// One-dimensional transforms and the real power spectrum on the emulated
// board, against a reused in-place FFTW plan on the same data.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "paired.h"
#include "register.h"
#include "zadador/zadador.h"

namespace zadador_bench {
namespace {

enum class Op { kCfft, kRfft, kRPower };

// Enough calls per timed batch that the clock reads do not count: 2^14
// complex points in all, in separate arrays.
int CallsFor(int n) {
    return std::max(1, (1 << 14) / n);
}

// Bins 0..n/2 of an r2c result at x become their power, packed into
// x[0..n/2] the way the board program packs them.
void PowerInPlace(float* x, int n) {
    for (int k = 0; k <= n / 2; ++k) {
        const float re = x[2 * k];
        const float im = x[2 * k + 1];
        x[k] = re * re + im * im;
    }
}

void Bench1d(benchmark::State& state, Op op) {
    const int n = static_cast<int>(state.range(0));
    if (!PrepareBoard(state, n)) {
        return;
    }
    const auto words = static_cast<std::size_t>(2 * n);
    const int calls = CallsFor(n);
    std::vector<FloatBuffer> work;
    for (int i = 0; i < calls; ++i) {
        work.emplace_back(words);
    }
    // Planning with FFTW_MEASURE, as the emulated board does, overwrites the
    // array: plan first, fill afterwards. The board's plan for the same
    // problem comes from the same wisdom.
    fftwf_plan plan =
        op == Op::kCfft
            ? fftwf_plan_dft_1d(n, work[0].complex(), work[0].complex(), FFTW_FORWARD, FFTW_MEASURE)
            : fftwf_plan_dft_r2c_1d(n, work[0].data(), work[0].complex(), FFTW_MEASURE);
    FloatBuffer input(words);
    FillUniform(input, op == Op::kCfft ? words : static_cast<std::size_t>(n), 1234u + n);

    auto restore = [&] {
        for (auto& w : work) {
            w.CopyFrom(input);
        }
    };
    auto lib = [&](int i) {
        float* x = work[static_cast<std::size_t>(i)].data();
        switch (op) {
            case Op::kCfft:
                return ZOBAR_Cfft(x);
            case Op::kRfft:
                return ZOBAR_Rfft(x);
            case Op::kRPower:
                return ZOBAR_R_Power(x, 0);
        }
        return 1;
    };
    auto ref = [&](int i) {
        FloatBuffer& w = work[static_cast<std::size_t>(i)];
        if (op == Op::kCfft) {
            fftwf_execute_dft(plan, w.complex(), w.complex());
        } else {
            fftwf_execute_dft_r2c(plan, w.data(), w.complex());
            if (op == Op::kRPower) {
                PowerInPlace(w.data(), n);
            }
        }
    };

    // Once untimed: warms both sides up and checks that they agree.
    restore();
    const int first = lib(0);
    FloatBuffer got(words);
    got.CopyFrom(work[0]);
    restore();
    ref(0);
    // Complex results: all n values (Cfft) or bins 0..n/2 (Rfft); power: n/2+1 bins.
    const std::size_t compared = op == Op::kCfft   ? words
                                 : op == Op::kRfft ? static_cast<std::size_t>(n + 2)
                                                   : static_cast<std::size_t>(n / 2 + 1);
    if (first != 0) {
        state.SkipWithError("the library call failed");
    } else if (CheckResult(state, RelativeError(got.data(), work[0].data(), compared), "1-D")) {
        RunPaired(state, calls, restore, lib, ref);
        restore();
        CountDriverCalls(state, [&] { lib(0); });
    }
    fftwf_destroy_plan(plan);
}

}  // namespace

void RegisterOneDimensional() {
    struct Entry {
        const char* name;
        Op op;
    };
    for (const Entry& e : {Entry{"ZOBAR_Cfft", Op::kCfft}, Entry{"ZOBAR_Rfft", Op::kRfft},
                           Entry{"ZOBAR_R_Power", Op::kRPower}}) {
        benchmark::RegisterBenchmark(e.name, Bench1d, e.op)
            ->ArgName("N")
            ->RangeMultiplier(2)
            ->Range(1 << 8, 1 << 16)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace zadador_bench
