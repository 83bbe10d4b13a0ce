// fft_portable.cpp - iterative radix-2 FFT, used where FFTW is not available.
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

#include "fft_engine.h"

namespace vizi::emu {
namespace {

// Twiddle factors and bit-reversal pairs of one size, computed once.
struct Tables {
    std::vector<float> twiddle;  // cos, sin of -2*pi*j/n for j < n/2, interleaved
    // Index pairs with i < r: each exchange is listed once, since doing it twice would undo it,
    // and indices that reverse to themselves are left out.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> swaps;
};

Tables make_tables(std::size_t n) {
    Tables t;
    t.twiddle.resize(n);
    for (std::size_t j = 0; j < n / 2; ++j) {
        // Each angle is computed afresh in double and rounded once, so errors do not build up
        // along the table.
        const double angle =
            -2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(n);
        t.twiddle[2 * j] = static_cast<float>(std::cos(angle));
        t.twiddle[2 * j + 1] = static_cast<float>(std::sin(angle));
    }
    // bits becomes log2(n), 3 for n = 8. The reversal below stays within n only when n is a power
    // of two.
    unsigned bits = 0;
    while ((std::size_t{1} << bits) < n) {
        ++bits;
    }
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t r = 0;
        for (unsigned b = 0; b < bits; ++b) {
            // Bit b moves to its mirrored place: with 3 bits, i = 3 (011) gives r = 6 (110).
            r |= ((i >> b) & 1u) << (bits - 1 - b);
        }
        if (i < r) {
            t.swaps.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(r));
        }
    }
    return t;
}

class PortableEngine final : public FftEngine {
  public:
    void transform(float* data, std::size_t n, Direction dir) override {
        run(data, n, dir, tables(n));
    }

    // Transforms each row in place, then each column through a contiguous copy, because run needs
    // neighbouring elements. The shared column_ buffer and table cache mean that one engine must
    // not serve two threads at once.
    void transform_2d(float* data, std::size_t n, Direction dir) override {
        const Tables& t = tables(n);
        for (std::size_t r = 0; r < n; ++r) {
            run(data + 2 * n * r, n, dir, t);
        }
        column_.resize(2 * n);
        for (std::size_t c = 0; c < n; ++c) {
            for (std::size_t r = 0; r < n; ++r) {
                column_[2 * r] = data[2 * (r * n + c)];
                column_[2 * r + 1] = data[2 * (r * n + c) + 1];
            }
            run(column_.data(), n, dir, t);
            for (std::size_t r = 0; r < n; ++r) {
                data[2 * (r * n + c)] = column_[2 * r];
                data[2 * (r * n + c) + 1] = column_[2 * r + 1];
            }
        }
    }

  private:
    // References into a std::map survive later insertions, so a returned table stays valid while
    // other sizes are added.
    const Tables& tables(std::size_t n) {
        auto it = cache_.find(n);
        if (it == cache_.end()) {
            it = cache_.emplace(n, make_tables(n)).first;
        }
        return it->second;
    }

    // Puts the input in bit-reversed order, then merges transforms of length half into ones of
    // twice that length until n is reached.
    static void run(float* x, std::size_t n, Direction dir, const Tables& t) {
        for (const auto& [i, r] : t.swaps) {
            std::swap(x[2 * i], x[2 * r]);
            std::swap(x[2 * i + 1], x[2 * r + 1]);
        }
        // The inverse uses the conjugate twiddles, so one table serves both directions.
        const float sign = dir == Direction::forward ? 1.0f : -1.0f;
        for (std::size_t half = 1; half < n; half *= 2) {
            // The table is made for the full size, so shorter stages skip through it: n = 8 and
            // half = 2 give step 2, and j = 1 uses entry 2, an angle of -pi/2.
            const std::size_t step = n / (2 * half);
            for (std::size_t start = 0; start < n; start += 2 * half) {
                for (std::size_t j = 0; j < half; ++j) {
                    const float wr = t.twiddle[2 * j * step];
                    const float wi = sign * t.twiddle[2 * j * step + 1];
                    float* a = x + 2 * (start + j);
                    float* b = x + 2 * (start + j + half);
                    const float br = b[0] * wr - b[1] * wi;
                    const float bi = b[0] * wi + b[1] * wr;
                    // b is written first because both results need the old value of a.
                    b[0] = a[0] - br;
                    b[1] = a[1] - bi;
                    a[0] += br;
                    a[1] += bi;
                }
            }
        }
    }

    std::map<std::size_t, Tables> cache_;
    std::vector<float> column_;
};

}  // namespace

std::unique_ptr<FftEngine> make_portable_engine() {
    return std::make_unique<PortableEngine>();
}

}  // namespace vizi::emu
