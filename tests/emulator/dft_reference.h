// dft_reference.h - independent reference transforms for the tests: a direct
// DFT in long double and a plain recursive FFT in double, and the error
// measure the tolerances are stated in.
#ifndef ZADADOR_TESTS_DFT_REFERENCE_H
#define ZADADOR_TESTS_DFT_REFERENCE_H

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

namespace reference {

using cplx = std::complex<double>;
using lcplx = std::complex<long double>;

// Unit roundoff of float.
inline constexpr double kFloatU = 5.9604644775390625e-8;  // 2^-24

// Direct DFT, sign -1 forward and +1 inverse, unscaled.
inline std::vector<cplx> direct_dft(const std::vector<cplx>& x, int sign) {
    const std::size_t n = x.size();
    const long double pi = std::numbers::pi_v<long double>;
    // Roots of unity, indexed by (k*j) mod n so each angle stays exact.
    std::vector<lcplx> root(n);
    for (std::size_t j = 0; j < n; ++j) {
        const long double a =
            sign * 2 * pi * static_cast<long double>(j) / static_cast<long double>(n);
        root[j] = lcplx(std::cos(a), std::sin(a));
    }
    std::vector<cplx> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        lcplx sum = 0;
        for (std::size_t j = 0; j < n; ++j) {
            sum += lcplx(x[j].real(), x[j].imag()) * root[(k * j) % n];
        }
        out[k] = cplx(static_cast<double>(sum.real()), static_cast<double>(sum.imag()));
    }
    return out;
}

// Iterative radix-2 FFT in double for power-of-two sizes, unscaled; the
// twiddles come from long double.
inline void fft_in_place(std::vector<cplx>& x, int sign) {
    const std::size_t n = x.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(x[i], x[j]);
        }
    }
    std::vector<cplx> w(n / 2);
    const long double pi = std::numbers::pi_v<long double>;
    for (std::size_t k = 0; k < n / 2; ++k) {
        const long double a =
            sign * 2 * pi * static_cast<long double>(k) / static_cast<long double>(n);
        w[k] = cplx(static_cast<double>(std::cos(a)), static_cast<double>(std::sin(a)));
    }
    for (std::size_t len = 2; len <= n; len *= 2) {
        const std::size_t step = n / len;
        for (std::size_t start = 0; start < n; start += len) {
            for (std::size_t k = 0; k < len / 2; ++k) {
                const cplx t = w[k * step] * x[start + k + len / 2];
                x[start + k + len / 2] = x[start + k] - t;
                x[start + k] += t;
            }
        }
    }
}

// DFT of any size: direct for small n, the FFT above otherwise.
inline std::vector<cplx> dft(std::vector<cplx> x, int sign) {
    if (x.size() <= 256) {
        return direct_dft(x, sign);
    }
    fft_in_place(x, sign);
    return x;
}

// 2-D DFT of an n x n row-major array.
inline std::vector<cplx> dft_2d(std::vector<cplx> x, std::size_t n, int sign) {
    std::vector<cplx> line(n);
    for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t c = 0; c < n; ++c) {
            line[c] = x[r * n + c];
        }
        line = dft(line, sign);
        for (std::size_t c = 0; c < n; ++c) {
            x[r * n + c] = line[c];
        }
    }
    for (std::size_t c = 0; c < n; ++c) {
        for (std::size_t r = 0; r < n; ++r) {
            line[r] = x[r * n + c];
        }
        line = dft(line, sign);
        for (std::size_t r = 0; r < n; ++r) {
            x[r * n + c] = line[r];
        }
    }
    return x;
}

// ||got - want||_2 / ||want||_2 (absolute when want is all zero).
inline double relative_error(const std::vector<cplx>& got, const std::vector<cplx>& want) {
    double diff = 0.0, norm = 0.0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        diff += std::norm(got[i] - want[i]);
        norm += std::norm(want[i]);
    }
    return norm > 0.0 ? std::sqrt(diff / norm) : std::sqrt(diff);
}

// Bound for a float FFT of size n (points in total): each of the log2(n)
// butterfly levels adds a few float roundings, twiddle rounding included;
// the input's own rounding to float comes on top.
inline double fft_tolerance(std::size_t points) {
    double levels = 0;
    while ((std::size_t{1} << static_cast<unsigned>(levels)) < points) {
        levels += 1;
    }
    return 4.0 * (levels + 1.0) * kFloatU;
}

// Interleaved floats <-> complex.
inline std::vector<cplx> to_complex(const float* data, std::size_t n) {
    std::vector<cplx> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = cplx(data[2 * i], data[2 * i + 1]);
    }
    return out;
}

}  // namespace reference

#endif
