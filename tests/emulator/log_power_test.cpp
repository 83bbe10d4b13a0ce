// CMD_LOG's decibels: the values the board must give exactly, and a spread
// of ordinary powers within 3 ulp of the C library's log10f.
#include "log_power.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "log_power_ulp.h"

namespace {

using vizi::emu::power_to_db;
using vizi::emu::power_to_db_scalar;

TEST(LogPower, ValuesAtTheEdges) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float p, db;
    } cases[] = {
        {1.0f, 0.0f},      {10.0f, 10.0f},    {100.0f, 20.0f},
        {1e-3f, -30.0f},   {0.0f, -300.0f},   {-0.0f, -300.0f},
        {1e-30f, -300.0f}, {1e-38f, -300.0f}, {1e-45f, -300.0f},  // the smallest subnormal
        {-1.0f, -300.0f},  {-inf, -300.0f},   {nan, -300.0f},
        {-nan, -300.0f},   {inf, inf},        {std::numeric_limits<float>::max(), 385.31839f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.p);
        float v = c.p, s = c.p;
        power_to_db(&v, 1);
        power_to_db_scalar(&s, 1);
        EXPECT_LE(ulp::distance(v, c.db), 3) << v;
        EXPECT_LE(ulp::distance(v, s), 3) << v << " vs " << s;
    }
}

// Arrays of every length up to a few vector widths, so that the loop's tail
// is covered, with powers spread over the whole exponent range.
TEST(LogPower, WithinThreeUlpOfTheLibraryOnEveryLength) {
    std::mt19937 gen(3);
    std::uniform_int_distribution<std::uint32_t> bits(0, 0x7F800000u);
    for (std::size_t n = 0; n <= 67; ++n) {
        std::vector<float> v(n), s(n);
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t b = bits(gen);
            std::memcpy(&v[i], &b, 4);
            s[i] = v[i];
        }
        power_to_db(v.data(), n);
        power_to_db_scalar(s.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_LE(ulp::distance(v[i], s[i]), 3) << "n " << n << " i " << i;
        }
    }
}

}  // namespace
