// Levels that equal the signal's power: the overall level of bands and peak
// against the exact mean square of generated samples (DC, a tone at or next
// to 0 Hz and Nyquist, pink noise), peaks near the ends of the spectrum, the
// noise density scale, and the windows' coefficients.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "fixtures.h"
#include "image_io.h"
#include "plot.h"
#include "spectral.h"
#include "synth.h"

namespace zt {
namespace {

using test::Outcome;
using test::TempDir;

constexpr double kRate = 48000.0;
constexpr int kN = 1024;
constexpr double kBinHz = kRate / kN;  // 46.875 Hz

// ---- Windows: published coefficients of the periodic (DFT-even) tables ----

struct WindowCase {
    const char* name;
    WindowKind kind;
    // w[0..4] of the 8-point periodic window (w[i] = w[8 - i]); the values of
    // scipy.signal.get_window(name, 8).
    double head[5];
};

const WindowCase kWindows[] = {
    {"hann", WindowKind::hann, {0.0, 0.1464466094, 0.5, 0.8535533906, 1.0}},
    {"hanning", WindowKind::hann, {0.0, 0.1464466094, 0.5, 0.8535533906, 1.0}},
    {"hamming", WindowKind::hamming, {0.08, 0.2147308806, 0.54, 0.8652691194, 1.0}},
    {"blackman", WindowKind::blackman, {0.0, 0.0664466094, 0.34, 0.7735533906, 1.0}},
    {"rect", WindowKind::rect, {1.0, 1.0, 1.0, 1.0, 1.0}},
    {"rectangular", WindowKind::rect, {1.0, 1.0, 1.0, 1.0, 1.0}},
    {"none", WindowKind::rect, {1.0, 1.0, 1.0, 1.0, 1.0}},
};

TEST(Windows, HoldTheirPublishedCoefficients) {
    for (const auto& c : kWindows) {
        SCOPED_TRACE(c.name);
        const auto kind = parse_window(c.name);
        ASSERT_TRUE(kind.has_value());
        EXPECT_EQ(*kind, c.kind);
        const std::vector<float> w = make_window(*kind, 8);
        ASSERT_EQ(w.size(), 8u);
        for (int i = 0; i <= 4; ++i) {
            EXPECT_NEAR(w[static_cast<std::size_t>(i)], c.head[i], 1e-6) << "w[" << i << "]";
            if (i > 0) {
                EXPECT_NEAR(w[static_cast<std::size_t>(8 - i)], c.head[i], 1e-6)
                    << "w[" << 8 - i << "]";
            }
        }
    }
    EXPECT_FALSE(parse_window("kaiser").has_value());
}

// Laid every n / level_hop_divisor samples, the squared window sums to the
// same value at every sample: frames at that hop weigh all samples alike.
TEST(Windows, SquaresOverlapEvenlyAtTheLevelHop) {
    for (const WindowKind kind :
         {WindowKind::hann, WindowKind::hamming, WindowKind::blackman, WindowKind::rect}) {
        SCOPED_TRACE(window_name(kind));
        const int n = 64;
        const int hop = n / level_hop_divisor(kind);
        const std::vector<float> w = make_window(kind, n);
        double lo = 1e300, hi = -1e300;
        for (int t = 0; t < hop; ++t) {
            double sum = 0.0;
            for (int i = t; i < n; i += hop) {
                sum += static_cast<double>(w[static_cast<std::size_t>(i)]) * w[i];
            }
            lo = std::min(lo, sum);
            hi = std::max(hi, sum);
        }
        EXPECT_NEAR(hi / lo, 1.0, 1e-5);
    }
}

TEST(LogTicks, RunOneTwoFivePerDecadeOrDecadesAlone) {
    EXPECT_EQ(log_ticks(46.875, 24000),
              (std::vector<double>{50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000}));
    EXPECT_EQ(log_ticks(1, 1e6), (std::vector<double>{1, 10, 100, 1000, 1e4, 1e5, 1e6}));
    EXPECT_TRUE(log_ticks(0, 100).empty());
    EXPECT_TRUE(log_ticks(100, 10).empty());
}

TEST(Prominence, AnEndWithinTheLobeDoesNotCount) {
    // A tone at bin 1 whose mirror image raises bin 0: towards 0 Hz the
    // spectrum ends inside the lobe, so only the far side counts.
    const std::vector<double> db = {-3, 0, -6, -60, -80, -70, -90};
    EXPECT_DOUBLE_EQ(prominence(db, 1), 3.0);
    EXPECT_DOUBLE_EQ(prominence(db, 1, 2), 90.0);
    // Bin 0 itself: only the side that holds bins.
    EXPECT_DOUBLE_EQ(prominence({0, -20, -10, -30}, 0), 30.0);
}

// ---- The program on generated signals ----

std::string program_number(const std::string& json, const std::string& key, std::size_t from = 0) {
    const auto at = json.find("\"" + key + "\": ", from);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no " << key << " in " << json;
        return "nan";
    }
    const auto start = at + key.size() + 4;
    return json.substr(start, json.find_first_of(",\n}", start) - start);
}

double number(const std::string& json, const std::string& key, std::size_t from = 0) {
    return std::stod(program_number(json, key, from));
}

class Levels : public ::testing::Test {
  protected:
    Outcome zadador(std::vector<std::string> args) {
        args.insert(args.end(), {"--images", ZADADOR_TEST_DSP_DIR, "--quiet"});
        return test::run_program(ZADADOR_CLI_PATH, dir.path(), args);
    }
    // Writes the samples as a float WAV at 48 kHz.
    std::string wav(const std::string& name, const std::vector<float>& x) {
        const std::string path = dir.file(name);
        test::write_wav(path, kRate, 1, x);
        return path;
    }
    TempDir dir;
};

// Three seconds of f(t), t the sample index.
template <class F>
std::vector<float> signal(F f) {
    std::vector<float> x(static_cast<std::size_t>(3 * kRate));
    for (std::size_t t = 0; t < x.size(); ++t) {
        x[t] = static_cast<float>(f(static_cast<double>(t)));
    }
    return x;
}

double sine(double hz, double amplitude, double t, double phase = 0.0) {
    return amplitude * std::sin(2.0 * std::numbers::pi * hz * t / kRate + phase);
}

// Pink noise (-3 dB per octave) from white noise through a sum of first-
// order low-passes, deviation about 0.1.
std::vector<float> pink_noise() {
    Random rng(11);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0;
    return signal([&](double) {
        const double white = rng.normal();
        b0 = 0.99886 * b0 + white * 0.0555179;
        b1 = 0.99332 * b1 + white * 0.0750759;
        b2 = 0.96900 * b2 + white * 0.1538520;
        b3 = 0.86650 * b3 + white * 0.3104856;
        b4 = 0.55000 * b4 + white * 0.5329522;
        b5 = -0.7616 * b5 - white * 0.0168980;
        return 0.03 * (b0 + b1 + b2 + b3 + b4 + b5 + white * 0.5362);
    });
}

// dBFS of the mean square of the samples that frames of kN, hop apart,
// cover (a sine of amplitude 1 reads 0).
double covered_dbfs(const std::vector<float>& x, long long frames, long long hop) {
    const auto end = static_cast<std::size_t>((frames - 1) * hop + kN);
    double sum = 0.0;
    for (std::size_t i = 0; i < end && i < x.size(); ++i) {
        sum += static_cast<double>(x[i]) * x[i];
    }
    return 10.0 * std::log10(sum / static_cast<double>(end) / 0.5);
}

struct SignalCase {
    const char* name;
    std::vector<float> (*make)();
};

const SignalCase kSignals[] = {
    {"dc_0.5", [] { return signal([](double) { return 0.5; }); }},
    {"dc_0.3_and_tone", [] { return signal([](double t) { return 0.3 + sine(1000, 0.25, t); }); }},
    {"20hz_-6dbfs", [] { return signal([](double t) { return sine(20, 0.5, t); }); }},
    {"bin_1", [] { return signal([](double t) { return sine(kBinHz, 0.5, t); }); }},
    {"bin_1_cosine",
     [] { return signal([](double t) { return sine(kBinHz, 0.5, t, std::numbers::pi / 2); }); }},
    {"nyquist",
     [] { return signal([](double t) { return std::fmod(t, 2.0) == 0 ? 0.5 : -0.5; }); }},
    {"pink_noise", pink_noise},
};

// The overall level of bands and of peak is the mean square of the
// samples, for every window, at the default hop.
TEST_F(Levels, OverallEqualsTheMeanSquareOfTheSamples) {
    for (const auto& c : kSignals) {
        const std::vector<float> x = c.make();
        const std::string in = wav(std::string(c.name) + ".wav", x);
        for (const char* window : {"hann", "hamming", "blackman", "rect"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + window);
            const Outcome bands =
                zadador({"bands", in, "-n", std::to_string(kN), "-w", window, "--json"});
            ASSERT_EQ(bands.status, 0) << bands.err;
            const double truth = covered_dbfs(x, std::llround(number(bands.out, "frames")),
                                              std::llround(number(bands.out, "hop")));
            EXPECT_NEAR(number(bands.out, "overall_dbfs"), truth, 0.1);
            const Outcome peak =
                zadador({"peak", in, "-n", std::to_string(kN), "-w", window, "--json"});
            ASSERT_EQ(peak.status, 0) << peak.err;
            EXPECT_NEAR(number(peak.out, "overall_dbfs"), truth, 0.1);
        }
    }
}

// Standard bands and the power outside them add up to the overall level,
// also when a component sits at 0 Hz.
TEST_F(Levels, BandsAddUpToTheOverallLevelWithDc) {
    const std::string in = wav(
        "dc.wav", signal([](double t) { return 0.3 + sine(1000, 0.25, t) + sine(60, 0.1, t); }));
    const Outcome r = zadador({"bands", in, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    double sum = std::pow(10.0, number(r.out, "outside_dbfs") / 10.0);
    for (std::size_t at = r.out.find("\"dbfs\": "); at != std::string::npos;
         at = r.out.find("\"dbfs\": ", at + 1)) {
        sum += std::pow(10.0, number(r.out, "dbfs", at) / 10.0);
    }
    EXPECT_NEAR(10.0 * std::log10(sum), number(r.out, "overall_dbfs"), 0.01);
}

struct EdgePeak {
    const char* name;
    double hz;         // the tone's true frequency
    double amplitude;  // of a sine; at 0 Hz and Nyquist the samples' value
    double phase;
};

// Tones at and next to 0 Hz and Nyquist are found at their frequency and
// level (within the bounds docs/cli.md states for bins 0 to 2).
TEST_F(Levels, PeaksNearTheEndsReadTheirFrequencyAndLevel) {
    const EdgePeak cases[] = {
        {"dc", 0.0, 0.5, 0.0},
        {"20hz", 20.0, 0.5, 0.0},
        {"bin_0.5", 0.5 * kBinHz, 0.5, 0.3},
        {"bin_1", kBinHz, 0.5, 0.0},
        {"bin_1.5", 1.5 * kBinHz, 0.5, 1.1},
        {"bin_2", 2.0 * kBinHz, 0.5, 0.0},
        {"bin_510.7", 510.7 * kBinHz, 0.5, 0.4},
        {"nyquist", kRate / 2, 0.5, 0.0},
    };
    for (const auto& c : cases) {
        for (const char* window : {"hann", "blackman", "rect"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + window);
            const auto x = signal([&](double t) {
                if (c.hz == 0.0) {
                    return c.amplitude;
                }
                if (c.hz == kRate / 2) {
                    return std::fmod(t, 2.0) == 0 ? c.amplitude : -c.amplitude;
                }
                return sine(c.hz, c.amplitude, t, c.phase);
            });
            // A sine of amplitude A reads 20 log10 A; a constant or the
            // alternating Nyquist signal of value a has RMS a.
            const bool edge = c.hz == 0.0 || c.hz == kRate / 2;
            const double level = 20.0 * std::log10(c.amplitude * (edge ? std::sqrt(2.0) : 1.0));
            const Outcome r = zadador({"peak", wav("tone.wav", x), "-w", window, "--json"});
            ASSERT_EQ(r.status, 0) << r.err;
            ASSERT_NE(r.out.find("\"frequency_hz\""), std::string::npos) << "no peak: " << r.out;
            EXPECT_NEAR(number(r.out, "frequency_hz"), c.hz, 0.005 * kBinHz);
            EXPECT_NEAR(number(r.out, "dbfs"), level, 0.1);
        }
    }
}

// A tone on a bin centre with the rectangular window has exact zeros for
// neighbours; its prominence is reported as the ceiling, not 300 dB.
TEST_F(Levels, ProminenceStopsAtItsCeiling) {
    const std::string in =
        wav("bin.wav", signal([](double t) { return sine(64 * kBinHz, 0.5, t); }));
    const Outcome json = zadador({"peak", in, "-w", "rect", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_DOUBLE_EQ(number(json.out, "prominence_db"), 150.0);
    const Outcome table = zadador({"peak", in, "-w", "rect"});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find(">=150"), std::string::npos) << table.out;
}

// White noise of known deviation reads its density, 4 s^2 / rate relative
// to a full-scale sine's power per Hz, whatever N and the window.
TEST_F(Levels, WhiteNoiseReadsItsDensity) {
    Random rng(5);
    const std::vector<float> x = signal([&](double) { return 0.1 * rng.normal(); });
    double sum = 0.0;
    for (float v : x) {
        sum += static_cast<double>(v) * v;
    }
    const double truth = 10.0 * std::log10(4.0 * sum / static_cast<double>(x.size()) / kRate);
    const std::string in = wav("white.wav", x);
    for (const auto& [size, window] :
         {std::pair{"256", "hann"}, std::pair{"4096", "rect"}, std::pair{"1024", "blackman"}}) {
        SCOPED_TRACE(std::string(size) + " " + window);
        const Outcome r = zadador({"spectrum", in, "-n", size, "-w", window, "--scale", "dbfs-hz",
                                   "--csv", "-", "--no-png"});
        ASSERT_EQ(r.status, 0) << r.err;
        const test::Csv csv = test::parse_csv(r.out);
        EXPECT_EQ(csv.header, "frequency_hz,density_dbfs_hz");
        ASSERT_GT(csv.rows.size(), 10u);
        double mean = 0.0;
        for (std::size_t k = 1; k + 1 < csv.rows.size(); ++k) {
            mean += std::pow(10.0, csv.rows[k][1] / 10.0);
        }
        mean /= static_cast<double>(csv.rows.size() - 2);
        EXPECT_NEAR(10.0 * std::log10(mean), truth, 0.2);
    }
}

TEST_F(Levels, RefusesWhatCannotBeMeasured) {
    const std::string in = wav("t.wav", signal([](double t) { return sine(1000, 0.5, t); }));
    struct Refused {
        std::vector<std::string> args;
        const char* message;
    };
    const Refused cases[] = {
        {{"bands", in, "--band", "30000:40000"}, "above the Nyquist frequency"},
        {{"peak", in, "--threshold", "nan"}, "--threshold"},
        {{"peak", in, "--threshold", "inf"}, "--threshold"},
        {{"peak", in, "--threshold", "-inf"}, "--threshold"},
        {{"spectrum", in, "--y-range", "10:-10"}, "--y-range"},
        {{"spectrum", in, "--y-range", "nan:0"}, "--y-range"},
        {{"spectrum", in, "--y-range", "-100"}, "--y-range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[2] + " " + c.args[3]);
        const Outcome r = zadador(c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// A band that ends above Nyquist is measured up to Nyquist, with a warning.
TEST_F(Levels, BandBeyondNyquistIsClipped) {
    const std::string in =
        wav("t.wav", signal([](double t) { return sine(22000, 0.5, t) + sine(1000, 0.5, t); }));
    const Outcome wide = zadador({"bands", in, "--band", "20000:30000", "--json"});
    ASSERT_EQ(wide.status, 0) << wide.err;
    EXPECT_NE(wide.err.find("warning"), std::string::npos) << wide.err;
    EXPECT_NEAR(number(wide.out, "dbfs"), -6.02, 0.05);
    EXPECT_DOUBLE_EQ(number(wide.out, "hi_hz"), 24000.0);
}

// On a logarithmic axis from bin 1 to Nyquist a 1 kHz tone is drawn at
// log(1000 / 46.875) / log(512) of the plot's width (0.49; 0.04 on a linear
// axis), and with --y-range -150:10 its top at 16/160 of the height from
// the top. The plot area is 66 px in from the left, 14 from the right, 26
// from the top and 44 from the bottom of the 900 x 480 figure.
TEST_F(Levels, SpectrumPlotTakesItsAxes) {
    const std::string in = wav("t.wav", signal([](double t) { return sine(1000, 0.5, t); }));
    const std::string png = dir.file("plot.png");
    const Outcome r = zadador({"spectrum", in, "--y-range", "-150:10", "--log-frequency", "--png",
                               png, "--csv", dir.file("s.csv")});
    ASSERT_EQ(r.status, 0) << r.err;
    const GreyImage img = read_grey_png(png);
    ASSERT_EQ(img.width, 900);
    ASSERT_EQ(img.height, 480);
    // The highest dark pixel of the line inside the plot area.
    int top_x = -1, top_y = img.height;
    for (int y = 30; y < 430 && top_x < 0; ++y) {
        for (int x = 70; x < 880; ++x) {
            if (img.pixels[static_cast<std::size_t>(y) * img.width + x] < 0.6f) {
                top_x = x;
                top_y = y;
                break;
            }
        }
    }
    const double width = 900 - 66 - 14, height = 480 - 26 - 44;
    EXPECT_NEAR(top_x, 66 + width * std::log10(1000 / kBinHz) / std::log10(512.0), 6);
    EXPECT_NEAR(top_y, 26 + height * 16 / 160, 6);
}

}  // namespace
}  // namespace zt
