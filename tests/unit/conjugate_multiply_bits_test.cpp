// ConjugateMultiply keeps its results to the bit: on arrays of every float
// class (NaNs with payloads, infinities, denormals, zeros, normal numbers of
// any exponent) the output bytes equal those recorded from the one-element
// loops as the release build compiled them for AVX2, before the pass was
// written in AVX2 instructions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "ops/cross_power.h"

namespace {

// Floats of every class from raw generator bits: quiet and signalling NaNs
// with random payloads, infinities, denormals, zeros and normal numbers of
// any exponent, each of either sign. The last three elements are finite.
inline std::vector<float> SpecialFloats(std::size_t m, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<float> out(2 * m);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint32_t r = gen();
        std::uint32_t u = 0;
        switch (i + 6 >= out.size() ? 7 : gen() % 8) {
            case 0:
                u = 0x7fc00000u | (r & 0x3fffffu);  // quiet NaN
                break;
            case 1:
                u = 0x7f800001u + r % 0x3fffffu;  // signalling NaN
                break;
            case 2:
                u = 0x7f800000u;  // infinity
                break;
            case 3:
                u = r & 0x7fffffu;  // denormal (or zero)
                break;
            case 4:
                u = 0;
                break;
            default:
                u = ((1 + r % 254) << 23) | (gen() & 0x7fffffu);  // normal
                break;
        }
        u |= gen() & 0x80000000u;
        std::memcpy(&out[i], &u, 4);
    }
    return out;
}

inline std::uint64_t Fnv1a(const std::vector<float>& v) {
    std::uint64_t h = 0xcbf29ce484222325u;
    const auto* p = reinterpret_cast<const unsigned char*>(v.data());
    for (std::size_t i = 0; i < 4 * v.size(); ++i) {
        h ^= p[i];
        h *= 0x100000001b3u;
    }
    return h;
}

TEST(ConjugateMultiplyBits, ApartArraysGiveTheRecordedBytes) {
#if defined(__GNUC__) && defined(__x86_64__)
    if (!__builtin_cpu_supports("avx2")) {
        GTEST_SKIP() << "recorded on the AVX2 path";
    }
#else
    GTEST_SKIP() << "recorded on the x86-64 AVX2 path";
#endif
    const struct {
        std::size_t m;
        std::uint64_t first, second;
    } cases[] = {
        {4099, 0xa35c90b9431890f2u, 0x212aa08a04234c94u},
        {65539, 0x6baca1a6549a820du, 0xf0c0f46ea0363b55u},
    };
    for (const auto& c : cases) {
        std::vector<float> first = SpecialFloats(c.m, 11);
        std::vector<float> second = SpecialFloats(c.m, 12);
        zadador::ops::ConjugateMultiply(first.data(), second.data(), c.m);
        EXPECT_EQ(Fnv1a(first), c.first) << "m " << c.m;
        EXPECT_EQ(Fnv1a(second), c.second) << "m " << c.m;
    }
}

}  // namespace
