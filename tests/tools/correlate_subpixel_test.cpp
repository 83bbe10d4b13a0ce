// zadador correlate's sub-pixel shift: a picture moved by a fraction of a
// pixel (bilinear) is reported at that fraction on both axes, by both
// methods, and at the nearest whole shift.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "fixtures.h"
#include "image_io.h"

namespace zt {
namespace {

double number(const std::string& json, const std::string& key) {
    std::smatch m;
    const std::regex re("\"" + key + "\": (-?[0-9.eE+-]+)");
    if (!std::regex_search(json, m, re)) {
        ADD_FAILURE() << "no " << key << " in " << json;
        return NAN;
    }
    return std::stod(m[1].str());
}

// Uniform noise blurred by a Gaussian of 1.5 pixels on each axis: texture
// at the scale of a few pixels, so that the correlation's peak is a few
// pixels wide and its neighbours tell where it lies between them.
std::vector<float> blurred_noise(int edge, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    std::vector<float> v(static_cast<std::size_t>(edge) * edge);
    for (float& x : v) {
        x = uniform(rng);
    }
    constexpr int kRadius = 5;
    std::vector<double> k;
    for (int t = -kRadius; t <= kRadius; ++t) {
        k.push_back(std::exp(-t * t / (2 * 1.5 * 1.5)));
    }
    const auto blur = [&](bool across) {
        std::vector<float> out(v.size());
        for (int y = 0; y < edge; ++y) {
            for (int x = 0; x < edge; ++x) {
                double sum = 0.0, weight = 0.0;
                for (int t = -kRadius; t <= kRadius; ++t) {
                    const int xx = across ? x + t : x, yy = across ? y : y + t;
                    if (xx >= 0 && xx < edge && yy >= 0 && yy < edge) {
                        sum += k[t + kRadius] * v[static_cast<std::size_t>(yy) * edge + xx];
                        weight += k[t + kRadius];
                    }
                }
                out[static_cast<std::size_t>(y) * edge + x] = static_cast<float>(sum / weight);
            }
        }
        v = out;
    };
    blur(true);
    blur(false);
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    const float a = *lo, span = *hi - *lo;
    for (float& x : v) {
        x = (x - a) / span;
    }
    return v;
}

// The edge x edge square at (margin, margin) of big moved by (dx, dy):
// out(y, x) = big(y - dy, x - dx), bilinear between pixels.
GreyImage moved(const std::vector<float>& big, int big_edge, int edge, int margin, double dx,
                double dy) {
    GreyImage out{edge, edge, {}};
    for (int y = 0; y < edge; ++y) {
        for (int x = 0; x < edge; ++x) {
            const double sx = x + margin - dx, sy = y + margin - dy;
            const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
            const double fx = sx - x0, fy = sy - y0;
            const auto at = [&](int yy, int xx) {
                return static_cast<double>(big[static_cast<std::size_t>(yy) * big_edge + xx]);
            };
            const double v = (1 - fy) * ((1 - fx) * at(y0, x0) + fx * at(y0, x0 + 1)) +
                             fy * ((1 - fx) * at(y0 + 1, x0) + fx * at(y0 + 1, x0 + 1));
            out.pixels.push_back(static_cast<float>(v));
        }
    }
    return out;
}

TEST(CorrelateSubpixel, AFractionalShiftIsReportedAtItsFraction) {
    test::TempDir dir;
    constexpr int kBig = 300, kEdge = 256, kMargin = 22;
    const std::vector<float> big = blurred_noise(kBig, 4);
    write_grey_png(dir.file("a.png"), moved(big, kBig, kEdge, kMargin, 0.0, 0.0));
    struct Case {
        double dx, dy;
    };
    for (const Case c : {Case{3.5, -5.25}, Case{-10.25, 7.75}, Case{0.25, 12.5}}) {
        write_grey_png(dir.file("b.png"), moved(big, kBig, kEdge, kMargin, c.dx, c.dy));
        for (const char* method : {"phase", "plain"}) {
            SCOPED_TRACE(std::string(method) + " (" + std::to_string(c.dx) + ", " +
                         std::to_string(c.dy) + ")");
            const auto r =
                test::run_program(ZADADOR_CLI_PATH, dir.path(),
                                  {"correlate", "a.png", "b.png", "--method", method, "--json",
                                   "--no-png", "--images", ZADADOR_TEST_DSP_DIR});
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            // The parabola through the peak and its neighbours: within
            // 0.15 pixel of the true shift for a smooth picture.
            EXPECT_NEAR(number(r.out, "dx_subpixel"), c.dx, 0.15) << r.out;
            EXPECT_NEAR(number(r.out, "dy_subpixel"), c.dy, 0.15) << r.out;
            EXPECT_LE(std::abs(number(r.out, "dx") - c.dx), 0.5) << r.out;
            EXPECT_LE(std::abs(number(r.out, "dy") - c.dy), 0.5) << r.out;
        }
    }
}

}  // namespace
}  // namespace zt
