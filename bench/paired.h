// Shared pieces of the benchmarks: FFTW-aligned buffers, test signals, a
// result check, and the paired timing loop that runs the library and its
// reference alternately in the same process and reports their ratio.
#pragma once

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "board_setup.h"
#include "zadador/emulator.h"

namespace zadador_bench {

// floats from fftwf_malloc, so that every buffer is in the alignment class
// the FFTW plans were made for.
class FloatBuffer {
  public:
    explicit FloatBuffer(std::size_t count)
        : data_(static_cast<float*>(fftwf_malloc(count * sizeof(float)))), count_(count) {
        if (data_ == nullptr) {
            throw std::bad_alloc();
        }
        std::fill_n(data_, count_, 0.0f);
    }
    ~FloatBuffer() { fftwf_free(data_); }
    FloatBuffer(FloatBuffer&& other) noexcept : data_(other.data_), count_(other.count_) {
        other.data_ = nullptr;
        other.count_ = 0;
    }
    FloatBuffer(const FloatBuffer&) = delete;
    FloatBuffer& operator=(const FloatBuffer&) = delete;
    FloatBuffer& operator=(FloatBuffer&&) = delete;

    float* data() { return data_; }
    const float* data() const { return data_; }
    fftwf_complex* complex() { return reinterpret_cast<fftwf_complex*>(data_); }
    std::size_t size() const { return count_; }
    float& operator[](std::size_t i) { return data_[i]; }
    float operator[](std::size_t i) const { return data_[i]; }

    void CopyFrom(const FloatBuffer& other) {
        std::memcpy(data_, other.data_, std::min(count_, other.count_) * sizeof(float));
    }

  private:
    float* data_;
    std::size_t count_;
};

// Uniform values in [-1, 1) in the first count floats, the same every run.
inline void FillUniform(FloatBuffer& b, std::size_t count, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (std::size_t i = 0; i < count; ++i) {
        b[i] = dist(gen);
    }
}

// Complex values of magnitude 1 with random phase in all of b.
inline void FillUnitPhases(FloatBuffer& b, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(0.0, 2.0 * 3.14159265358979323846);
    for (std::size_t k = 0; k + 1 < b.size(); k += 2) {
        const double phi = dist(gen);
        b[k] = static_cast<float>(std::cos(phi));
        b[k + 1] = static_cast<float>(std::sin(phi));
    }
}

// Largest |got[map(i)] - want[i]| over i < count, relative to the largest
// |want[i]|. map(i) names the element of got that stands for want[i].
template <class Map>
double RelativeError(const float* got, const float* want, std::size_t count, Map map) {
    double worst = 0.0;
    double scale = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double d = std::fabs(static_cast<double>(got[map(i)]) - want[i]);
        worst = std::max(worst, std::isnan(d) ? INFINITY : d);
        scale = std::max(scale, std::fabs(static_cast<double>(want[i])));
    }
    return scale > 0.0 ? worst / scale : worst;
}

inline double RelativeError(const float* got, const float* want, std::size_t count) {
    return RelativeError(got, want, count, [](std::size_t i) { return i; });
}

// Single precision over up to 2^20 points: a few 1e-6 at most.
inline constexpr double kTolerance = 1e-4;

// Skips the benchmark when the library's result is not the reference's.
inline bool CheckResult(benchmark::State& state, double error, const char* what) {
    if (error <= kTolerance) {
        return true;
    }
    const std::string message = std::string(what) +
                                ": library differs from reference, relative error " +
                                std::to_string(error);
    state.SkipWithError(message.c_str());
    return false;
}

// The timing loop. Every iteration restores the inputs (untimed), times
// `calls` library calls lib(0..calls-1), restores again and times `calls`
// reference calls ref(0..calls-1); the order of the two alternates from one
// iteration to the next. The iteration's manual time is the library's.
// Counters: lib_us and ref_us per call, ratio = library / reference over the
// whole run, calls per iteration. lib returns 0 on success.
template <class Restore, class Lib, class Ref>
void RunPaired(benchmark::State& state, int calls, Restore restore, Lib lib, Ref ref) {
    using Clock = std::chrono::steady_clock;
    double libTotal = 0.0;
    double refTotal = 0.0;
    int failures = 0;
    bool libFirst = true;
    for (auto _ : state) {
        double libSeconds = 0.0;
        double refSeconds = 0.0;
        for (int pass = 0; pass < 2; ++pass) {
            const bool timeLib = (pass == 0) == libFirst;
            restore();
            benchmark::ClobberMemory();
            const auto start = Clock::now();
            if (timeLib) {
                for (int i = 0; i < calls; ++i) {
                    failures += lib(i) != 0 ? 1 : 0;
                }
            } else {
                for (int i = 0; i < calls; ++i) {
                    ref(i);
                }
            }
            benchmark::ClobberMemory();
            const auto stop = Clock::now();
            (timeLib ? libSeconds : refSeconds) =
                std::chrono::duration<double>(stop - start).count();
        }
        libFirst = !libFirst;
        state.SetIterationTime(libSeconds);
        libTotal += libSeconds;
        refTotal += refSeconds;
    }
    if (failures != 0) {
        state.SkipWithError("the library call failed");
        return;
    }
    const double perCall = 1e6 / (static_cast<double>(state.iterations()) * calls);
    state.counters["lib_us"] = libTotal * perCall;
    state.counters["ref_us"] = refTotal * perCall;
    state.counters["ratio"] = refTotal > 0.0 ? libTotal / refTotal : 0.0;
    state.counters["calls"] = calls;
}

// Driver calls one library call makes (vizi_emu_call_count before and
// after), as a counter next to the timings.
template <class Call>
void CountDriverCalls(benchmark::State& state, Call call) {
    const unsigned long long before = vizi_emu_call_count();
    call();
    state.counters["driver_calls"] = static_cast<double>(vizi_emu_call_count() - before);
}

// Starts the board with config (one board thread by default) and sets size
// n; false, with the benchmark skipped, on failure.
bool PrepareBoard(benchmark::State& state, int n, const BoardConfig& config = kDefaultBoard);

}  // namespace zadador_bench
