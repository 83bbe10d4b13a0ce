// log_power.cpp - power to decibels without a library call per value.
//
// p = m * 2^e with m in [sqrt(1/2), sqrt(2)); ln(m) = 2*atanh(s) with
// s = (m - 1) / (m + 1), |s| <= 0.1716, from the odd series up to s^9
// (relative error below 2e-9). All in double, rounded to float once, so the
// result is within about half an ulp of the true value; the loop has no
// branch and no call, and the compiler keeps it in vector registers.
#include "log_power.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace vizi::emu {
namespace {

constexpr float kFloor = 1e-30f;
constexpr std::uint32_t kInfinity = 0x7F800000u;
constexpr std::uint32_t kOne = 0x3F800000u;
constexpr std::uint32_t kSqrt2 = 0x3FB504F3u;  // mantissa bits of sqrt(2) as a float in [1, 2)
constexpr double kLn2 = 0.693147180559945309417232121458;
constexpr double kDbPerNeper = 4.34294481903251827651128918917;  // 10 / ln(10)

inline float db(float v) {
    const float p = v > kFloor ? v : kFloor;  // NaN compares false
    std::uint32_t bits;
    std::memcpy(&bits, &p, 4);
    std::uint32_t mantissa = (bits & 0x007FFFFFu) | kOne;
    const std::uint32_t high = mantissa > kSqrt2 ? 1u : 0u;
    mantissa -= high << 23;  // m / 2, one more in the exponent
    const auto e = static_cast<std::int32_t>(bits >> 23) - 127 + static_cast<std::int32_t>(high);
    float mf;
    std::memcpy(&mf, &mantissa, 4);
    const double m = mf;
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    const double series = 1.0 + s2 * (1.0 / 3 + s2 * (1.0 / 5 + s2 * (1.0 / 7 + s2 * (1.0 / 9))));
    const double ln = static_cast<double>(e) * kLn2 + 2.0 * s * series;
    const auto out = static_cast<float>(ln * kDbPerNeper);
    return bits == kInfinity ? HUGE_VALF : out;
}

void run(float* __restrict x, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        x[i] = db(x[i]);
    }
}

#if defined(__x86_64__) && !defined(_WIN32)
__attribute__((target("avx2,fma"))) void run_avx2(float* __restrict x, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        x[i] = db(x[i]);
    }
}

bool have_avx2() {
    static const bool yes =
        __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
    return yes;
}
#endif

}  // namespace

void power_to_db(float* x, std::size_t count) {
#if defined(__x86_64__) && !defined(_WIN32)
    if (have_avx2()) {
        run_avx2(x, count);
        return;
    }
#endif
    run(x, count);
}

void power_to_db_scalar(float* x, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const float p = x[i] > kFloor ? x[i] : kFloor;
        x[i] = 10.0f * std::log10(p);
    }
}

}  // namespace vizi::emu
