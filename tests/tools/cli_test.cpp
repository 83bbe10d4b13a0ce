// The zadador program on the emulated board: each subcommand on files the
// test writes, its numbers against the known inputs, and its errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "fixtures.h"
#include "image_io.h"

namespace zt {
namespace {

using test::TempDir;
using test::ToneSpec;

using test::Env;
using Result = test::Outcome;

// Runs the program in dir with the board variables of the environment
// removed, then env applied; file_limit > 0 limits the size of every file it
// writes (RLIMIT_FSIZE, in bytes).
Result run_in(const std::string& dir, const std::vector<std::string>& args, const Env& env,
              rlim_t file_limit = 0) {
    return test::run_program(ZADADOR_CLI_PATH, dir, args, env, {}, file_limit);
}

// A figure the program drew: a PNG that reads back, of a plot's size, with
// something drawn on it (not one or two flat levels). Its exact size is the
// drawing's own business.
void expect_drawn(const std::string& path) {
    const GreyImage img = read_grey_png(path);
    EXPECT_GE(img.width, 200) << path;
    EXPECT_GE(img.height, 200) << path;
    std::set<int> levels;
    // Levels are rounded to 8-bit steps before they are counted, so tiny differences between
    // floats do not pass for a drawing.
    for (const float v : img.pixels) {
        levels.insert(static_cast<int>(std::lround(v * 255.0f)));
    }
    EXPECT_GT(levels.size(), 2u) << path << ": nothing drawn";
}

// Decides which runs of Cli::zadador get --images, and lists what the general help must mention. A
// subcommand left out, like wisdom, runs without the option, so one that needs the board's images
// has to be added here.
const std::vector<std::string> kSubcommands = {"demo",  "spectrum", "spectrogram",
                                               "bands", "peak",     "correlate"};

// Fixture for the tests below: each gets a folder of its own, writes its sounds and images there,
// runs the program in it and checks status, streams and files. Results are read back through
// json_numbers, read_csv and expect_drawn rather than by comparing whole outputs, so wording and
// layout can change where no test names them.
class Cli : public ::testing::Test {
  protected:
    // Subcommands get --images for the build's board program images, so
    // that no registry on the machine matters.
    Result zadador(std::vector<std::string> args, const Env& env = {}, bool images = true,
                   rlim_t file_limit = 0) {
        // The empty check has to come first, as args[0] is read right after it. Tests pass images
        // = false when they name a folder themselves or when the program's own search for the
        // images is what they test.
        if (images && !args.empty() &&
            std::find(kSubcommands.begin(), kSubcommands.end(), args[0]) != kSubcommands.end()) {
            args.push_back("--images");
            args.push_back(ZADADOR_TEST_DSP_DIR);
        }
        return run_in(dir.path(), args, env, file_limit);
    }
    std::string file(const std::string& name) const { return dir.file(name); }

    // 1000 Hz at 0.5 and 2500 Hz at 0.1, 8 kHz, one second.
    std::string two_tones() {
        const std::string path = file("tones.wav");
        test::write_tones_wav(path, 8000, 1.0, {{1000, 0.5}, {2500, 0.1}});
        return path;
    }

    TempDir dir;
};

// Every number after "key": in order.
std::vector<double> json_numbers(const std::string& text, const std::string& key) {
    // Searches the text without regard to nesting: numbers under the same key in different objects
    // come back as one list, in the order printed. Strings, arrays and null after the key are
    // passed over. A missing key gives an empty list, so callers either check the size or use
    // at(0), which throws instead of reading past the end.
    std::vector<double> out;
    // The key goes into the pattern as it is, so it must hold no characters special to a regular
    // expression. The quotes on both sides keep "bin" from matching "bin_hz" and "dbfs" from
    // matching "overall_dbfs".
    const std::regex re("\"" + key + "\": (-?[0-9.eE+-]+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it) {
        out.push_back(std::stod((*it)[1].str()));
    }
    return out;
}

using test::Csv;

Csv read_csv(const std::string& path) {
    return test::parse_csv(test::read_file(path));
}

// A strict comparison, so the first of equal rows wins. With no rows it returns 0, and the caller
// must not index with that.
std::size_t argmax(const Csv& csv, std::size_t column) {
    std::size_t best = 0;
    for (std::size_t i = 0; i < csv.rows.size(); ++i) {
        if (csv.rows[i][column] > csv.rows[best][column]) {
            best = i;
        }
    }
    return best;
}

// ---- demo ------------------------------------------------------------------

TEST_F(Cli, DemoFindsTheTonesAndTheShift) {
    const Result r = zadador({"demo", "--out", "d", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string summary = test::read_file(file("d/summary.json"));
    // With --json the program prints the very text it stores, so the checks below on the file hold
    // for the printed result too.
    EXPECT_EQ(r.out, summary);

    const double bin = json_numbers(summary, "bin_hz").at(0);
    const auto found = json_numbers(summary, "frequency_hz");
    const auto truth = json_numbers(summary, "true_hz");
    ASSERT_EQ(found.size(), 3u);
    ASSERT_EQ(truth.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Half a bin is the furthest a frequency can lie from its nearest bin centre, so a peak
        // that passes has been found at the right bin at least.
        EXPECT_NEAR(found[i], truth[i], bin / 2) << "peak " << i;
    }
    // Each tone's band level gives back its amplitude.
    const auto amplitude = json_numbers(summary, "amplitude");
    const auto rms = json_numbers(summary, "rms");  // peaks first, then bands
    ASSERT_GE(rms.size(), 6u);
    for (std::size_t i = 0; i < 3; ++i) {
        // A sine of amplitude A has an rms of A / sqrt(2): 0.5 gives 0.354. Entries 0 to 2 of rms
        // belong to the peaks, so the bands start at 3, and a change in the order of the summary
        // would shift this index.
        EXPECT_NEAR(rms[3 + i], amplitude[i] / std::sqrt(2.0), 0.03 * amplitude[i]) << i;
    }
    EXPECT_EQ(json_numbers(summary, "dy"), json_numbers(summary, "true_dy"));
    EXPECT_EQ(json_numbers(summary, "dx"), json_numbers(summary, "true_dx"));
    EXPECT_GT(json_numbers(summary, "strength").at(0), 0.9);
    // Each of these is a difference between two ways to the same result, so it should be close to
    // zero, with room only for the rounding of single precision.
    for (const char* check :
         {"rfft_vs_cfft", "round_trip_1d", "cpower_vs_rpower", "round_trip_2d_shift0",
          "round_trip_2d_shift1", "centred_vs_swapped"}) {
        EXPECT_LT(json_numbers(summary, check).at(0), 1e-5) << check;
    }
    // This difference is in decibels, not relative to the values, and has a wider bound of its
    // own.
    EXPECT_LT(json_numbers(summary, "log_vs_power_db").at(0), 1e-3);

    for (const char* figure :
         {"overview.png", "spectrum.png", "spectrogram.png", "spectrum2d.png", "correlation.png"}) {
        expect_drawn(file(std::string("d/") + figure));
    }
    // The two images the 2-D steps correlate: squares of a 2-D transform size.
    for (const char* image : {"image_a.png", "image_b.png"}) {
        const GreyImage img = read_grey_png(file(std::string("d/") + image));
        EXPECT_EQ(img.width, img.height) << image;
        EXPECT_GE(img.width, 2) << image;
        // Clearing the lowest set bit leaves zero only for a power of two: 512 & 511 is 0, while
        // 500 & 499 is 496. Zero would pass as well, which is why the width is checked to be at
        // least 2 first.
        EXPECT_EQ(img.width & (img.width - 1), 0) << image << ": not a power of two";
    }
    const Csv spectrum = read_csv(file("d/spectrum.csv"));
    // 513 rows are the bins 0 to N/2 of a frame of 1024.
    EXPECT_EQ(spectrum.rows.size(), 513u);
    EXPECT_NEAR(spectrum.rows[argmax(spectrum, 1)][0], 440.0, bin / 2);
}

TEST_F(Cli, DemoSummaryNamesFolderAndShift) {
    // The blank in the folder's name shows that it is taken as one argument and printed unchanged.
    const Result r = zadador({"demo", "-o", "out dir"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("results in out dir/"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("found (dy, dx) = (19, -37), true (19, -37)"), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::exists(file("out dir/overview.png")));
}

// ---- spectrum, spectrogram ---------------------------------------------------

TEST_F(Cli, SpectrumPeaksAtTheToneWithEveryWindow) {
    const std::string wav = two_tones();
    for (const char* window : {"hann", "hamming", "blackman", "rect"}) {
        const Result r = zadador(
            {"spectrum", wav, "-n", "256", "-w", window, "--csv", "s.csv", "--png", "s.png"});
        ASSERT_EQ(r.status, 0) << window << ": " << r.err;
        EXPECT_EQ(r.err, "") << "progress shown on a non-terminal";
        // One second at 8 kHz is 8000 samples, and floor((8000 - 256) / 128) + 1 = 61 frames.
        EXPECT_NE(r.out.find("61 frames of 256, hop 128, " + std::string(window)),
                  std::string::npos)
            << r.out;
        const Csv csv = read_csv(file("s.csv"));
        EXPECT_EQ(csv.header, "frequency_hz,power_dbfs");
        ASSERT_EQ(csv.rows.size(), 129u);
        // Bins are 8000 / 256 = 31.25 Hz apart, which puts the 1000 Hz tone exactly on bin 32.
        // That is why the peak below can be compared without a tolerance, whichever window spreads
        // it.
        EXPECT_DOUBLE_EQ(csv.rows[1][0], 31.25);
        EXPECT_DOUBLE_EQ(csv.rows[argmax(csv, 1)][0], 1000.0) << window;
        expect_drawn(file("s.png"));
    }
}

TEST_F(Cli, SpectrumLogIsTenLogOfPower) {
    const std::string wav = two_tones();
    ASSERT_EQ(
        zadador({"spectrum", wav, "-n", "512", "--scale", "log", "--csv", "log.csv", "--no-png"})
            .status,
        0);
    ASSERT_EQ(
        zadador({"spectrum", wav, "-n", "512", "--scale", "power", "--csv", "p.csv", "--no-png"})
            .status,
        0);
    // Without --no-png the plot would have got this default name, made from the input's name.
    EXPECT_FALSE(std::filesystem::exists(file("tones-spectrum.png")));
    const Csv log = read_csv(file("log.csv")), power = read_csv(file("p.csv"));
    EXPECT_EQ(log.header, "frequency_hz,power_db");
    EXPECT_EQ(power.header, "frequency_hz,power");
    ASSERT_EQ(log.rows.size(), power.rows.size());
    // With N = 512 a bin is 15.625 Hz: 64 is the 1000 Hz tone, 160 the 2500 Hz tone, and 10 lies
    // at 156.25 Hz, away from both, so the relation is checked at low levels too.
    for (std::size_t k : {std::size_t{64}, std::size_t{160}, std::size_t{10}}) {
        EXPECT_NEAR(log.rows[k][1], 10.0 * std::log10(power.rows[k][1]), 1e-3) << k;
    }
}

TEST_F(Cli, SpectrumFilterMovesThePeak) {
    const std::string wav = two_tones();
    // Both forms block everything below 2 kHz: per bin (N = 256, bins of
    // 31.25 Hz, bin 64 = 2000 Hz) and as frequency/gain pairs.
    std::string per_bin;
    // One line per bin, 0 to N/2: 129 lines, the first 64 of them zero.
    for (int k = 0; k <= 128; ++k) {
        per_bin += k < 64 ? "0\n" : "1\n";
    }
    test::write_file(file("bins.txt"), per_bin);
    // The step from 0 to 1 lies between 1990 and 2010 Hz. Bins 63 (1968.75 Hz) and 65 (2031.25 Hz)
    // are outside it, so only bin 64 falls on the slope and neither tone is touched by it.
    test::write_file(file("pairs.csv"), "frequency_hz,gain\n0,0\n1990,0\n2010,1\n4000,1\n");
    for (const char* table : {"bins.txt", "pairs.csv"}) {
        const Result r = zadador(
            {"spectrum", wav, "-n", "256", "--filter", table, "--csv", "f.csv", "--no-png"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Csv csv = read_csv(file("f.csv"));
        EXPECT_DOUBLE_EQ(csv.rows[argmax(csv, 1)][0], 2500.0) << table;
        // Far below anything a window's leakage or the 16-bit rounding of the input would leave,
        // so the bin must have been multiplied by zero.
        EXPECT_LT(csv.rows[32][1], -200.0) << "1000 Hz not removed by " << table;
    }
}

TEST_F(Cli, SpectrogramFramesAndColumns) {
    const std::string wav = two_tones();
    Result r = zadador({"spectrogram", wav, "-n", "512"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Without a limit each of the 59 frames has a column of its own, and 257 bins are 512 / 2 + 1.
    // The top is the louder tone, 20 log10(0.5) = -6.02 dBFS.
    EXPECT_NE(r.out.find("wrote tones-spectrogram.png (59 frames of 512, hop 128, hann window, "
                         "59 columns, 257 bins; top -6.02 dBFS)"),
              std::string::npos)
        << r.out;
    expect_drawn(file("tones-spectrogram.png"));
    // With at most 10 columns, 59 frames need 6 frames to a column, which gives exactly 10.
    r = zadador({"spectrogram", wav, "-n", "512", "--columns", "10", "--png", "g.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("59 frames of 512, hop 128, hann window, 10 columns"), std::string::npos)
        << r.out;
}

// ---- wisdom ------------------------------------------------------------------

// With the plans kept once, runs on the same input give the same bytes: the
// spectra of noise (every bin's rounding shows) and a correlation surface.
TEST_F(Cli, KeptPlansGiveByteIdenticalRuns) {
    // Has to run before the loop below: it stores plans for just the sizes used there. A size
    // added to the loop must be added here as well, or its runs would not use a kept plan.
    Result r = zadador({"wisdom", "--size", "4096", "--size", "16384", "--size-2d", "512"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("planned 2 1-D and 1 2-D sizes"), std::string::npos) << r.out;
    ASSERT_TRUE(std::filesystem::is_regular_file(file(".cache/zadador/fftwf.wisdom")));

    std::mt19937 gen(11);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    // Four seconds, 32000 samples, so that the larger frame of 16384 still fits into the sound.
    std::vector<float> samples(8000 * 4);
    for (auto& v : samples) {
        v = noise(gen);
    }
    test::write_wav(file("noise.wav"), 8000, 1, samples);
    // The two textures differ only in the last argument, which makes them unrelated pictures of
    // the same size.
    write_grey_png(file("a.png"), {400, 400, test::texture(400, 400, 3)});
    write_grey_png(file("b.png"), {400, 400, test::texture(400, 400, 4)});
    std::string first[3];
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        std::string got[3];
        for (const char* n : {"4096", "16384"}) {
            r = zadador({"spectrum", "noise.wav", "-n", n, "--scale", "power", "--csv",
                         std::string("s") + n + ".csv", "--no-png"});
            ASSERT_EQ(r.status, 0) << r.err;
            // Slot 0 holds the output for 4096 and slot 1 that for 16384, told apart by the first
            // digit; slot 2 is the surface.
            got[n[0] == '4' ? 0 : 1] = test::read_file(file(std::string("s") + n + ".csv"));
        }
        // Two unrelated textures: no reliable match (status 4), the surface
        // written all the same.
        r = zadador({"correlate", "a.png", "b.png", "--size", "512", "--png", "c.png"});
        ASSERT_EQ(r.status, 4) << r.err;
        got[2] = test::read_file(file("c.png"));
        for (int i = 0; i < 3; ++i) {
            // Two empty outputs would compare equal, so emptiness is ruled out before the
            // comparison.
            ASSERT_FALSE(got[i].empty()) << i;
            if (run == 0) {
                first[i] = got[i];
            } else {
                // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both files, one of them
                // binary, when they differ.
                EXPECT_TRUE(got[i] == first[i]) << "output " << i << " differs between runs";
            }
        }
    }
}

TEST_F(Cli, CorrelateNoPngWritesNoImage) {
    write_grey_png(file("a.png"), {64, 64, test::texture(64, 64, 1)});
    Result r = zadador({"correlate", "a.png", "a.png", "--no-png", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"dy\": 0"), std::string::npos) << r.out;
    // Looks through the whole folder rather than for one name, so an image under an unexpected
    // name is found too.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "a.png" || name.find(".png") == std::string::npos) << name;
    }
}

// ---- bands, peak -------------------------------------------------------------

TEST_F(Cli, BandLevelsGiveToneAmplitudesInBothModes) {
    const std::string wav = two_tones();
    // Each mode and window must give the same levels, so the correction for the window's spread is
    // tested along with the band sums.
    for (const char* mode : {"1", "2"}) {
        for (const char* window : {"hann", "rect"}) {
            const Result r = zadador({"bands", wav, "--band", "900:1100", "-b", "2400:2600",
                                      "--mode", mode, "-w", window, "--json"});
            ASSERT_EQ(r.status, 0) << r.err;
            const auto dbfs = json_numbers(r.out, "dbfs");
            ASSERT_EQ(dbfs.size(), 2u) << r.out;
            EXPECT_NEAR(dbfs[0], 20 * std::log10(0.5), 0.1) << mode << window;
            EXPECT_NEAR(dbfs[1], 20 * std::log10(0.1), 0.2) << mode << window;
            // Both tones: 10 log10(0.5^2 + 0.1^2).
            EXPECT_NEAR(json_numbers(r.out, "overall_dbfs").at(0), 10 * std::log10(0.26), 0.1);
            // Bins of 7.8125 Hz whose centres lie in each band.
            EXPECT_EQ(json_numbers(r.out, "bin_from"), (std::vector<double>{116, 308}));
            // The edges are rounded inwards: 900 / 7.8125 = 115.2 gives 116 and 1100 / 7.8125 =
            // 140.8 gives 140; likewise 307.2 gives 308 and 332.8 gives 332.
            EXPECT_EQ(json_numbers(r.out, "bin_to"), (std::vector<double>{140, 332}));
        }
    }
}

TEST_F(Cli, BandsDefaultToOctavesAndPrintATable) {
    const std::string wav = two_tones();
    const Result r = zadador({"bands", wav});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::vector<std::string> rows;
    while (std::getline(lines, line)) {
        rows.push_back(line);
    }
    // Octaves 16 Hz .. 4 kHz at 8 kHz with bins of 7.8125 Hz: the 16 Hz band
    // holds one bin and joins the 31.5 Hz one; then outside and overall,
    // and the note on the merge.
    ASSERT_EQ(rows.size(), 2u + 8u + 2u + 1u) << r.out;
    // The table's rows by index: 0 and 1 are the heading, 2 to 9 the eight bands from 16+31.5 to
    // 4000, 10 the power outside them, 11 the overall level, 12 the note. The 1000 Hz octave is
    // therefore row 7 and the 2000 Hz one, which also holds 2500 Hz, row 8.
    EXPECT_EQ(rows[1].rfind("band (Hz)", 0), 0u);
    EXPECT_EQ(rows[2].rfind("16+31.5 *", 0), 0u) << r.out;
    EXPECT_EQ(rows[7].rfind("1000 ", 0), 0u) << r.out;
    EXPECT_EQ(rows[8].rfind("2000 ", 0), 0u) << r.out;
    EXPECT_EQ(rows[11].rfind("overall", 0), 0u);
    EXPECT_EQ(rows[12].rfind("* bands narrower than two bins", 0), 0u);
    // The dBFS column (the last) of the octave holding a tone: a full-scale
    // sine reads 0 dBFS, so amplitude 0.5 reads -6.02 and amplitude 0.1 -20.
    const auto last_column = [&](std::size_t i) {
        // Takes what follows the last blank of the row, so it relies on the level being the last
        // column and on no blanks after it.
        return std::stod(rows[i].substr(rows[i].rfind(' ') + 1));
    };
    EXPECT_NEAR(last_column(7), -6.02, 0.005) << rows[7];
    EXPECT_NEAR(last_column(8), -20.0, 0.05) << rows[8];
}

TEST_F(Cli, PeaksBetweenBinsWithinHalfABin) {
    const std::string path = file("off.wav");
    // With bins of 31.25 Hz these tones lie at bins 32.32 and 87.36, so neither falls on a centre
    // and the level of the nearest bin alone would read low.
    test::write_tones_wav(path, 8000, 1.0, {{1010, 0.5}, {2730, 0.2}});
    for (const char* window : {"hann", "blackman"}) {
        const Result r = zadador({"peak", path, "-n", "256", "-k", "2", "-w", window, "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto hz = json_numbers(r.out, "frequency_hz");
        ASSERT_EQ(hz.size(), 2u) << r.out;
        EXPECT_NEAR(hz[0], 1010.0, 31.25 / 2) << window;
        EXPECT_NEAR(hz[1], 2730.0, 31.25 / 2) << window;
        const auto dbfs = json_numbers(r.out, "dbfs");
        ASSERT_EQ(dbfs.size(), 2u) << r.out;
        EXPECT_NEAR(dbfs[0], 20 * std::log10(0.5), 0.1) << window;
    }
}

TEST_F(Cli, PeakOfAChosenChannel) {
    std::vector<float> stereo;
    // The samples are interleaved, left then right, so each pass adds one sample to each channel.
    for (int i = 0; i < 8000; ++i) {
        stereo.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * i / 8000.0)));
        stereo.push_back(static_cast<float>(0.3 * std::sin(2 * M_PI * 3000 * i / 8000.0)));
    }
    test::write_wav(file("st.wav"), 8000, 2, stereo);
    // Runs a peak search with the extra options and returns the first frequency found. The status
    // check does not stop the test, as a fatal assertion cannot be used in a function that returns
    // a value; at(0) throws if there is no peak.
    const auto peak = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"peak", file("st.wav"), "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = zadador(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return json_numbers(r.out, "frequency_hz").at(0);
    };
    EXPECT_NEAR(peak({}), 1000.0, 1.0);
    // Channels are counted from 1, so 2 is the second sample of each pair. The 1000 Hz tone is the
    // stronger one in the file, so finding 3000 Hz shows that the option was followed.
    EXPECT_NEAR(peak({"--channel", "2"}), 3000.0, 1.0);
}

// ---- correlate ---------------------------------------------------------------

TEST_F(Cli, CorrelateFindsTheTranslation) {
    // A is a 200 x 160 window on a larger scene; B the same window moved by
    // (dy, dx) = (7, -12): B(y, x) = A(y - 7, x + 12).
    const int sw = 320, sh = 300, w = 200, h = 160, x0 = 60, y0 = 70, dy = 7, dx = -12;
    // The scene has margins around the window for the shift: A reads rows 70 to 229 and columns 60
    // to 259, B rows 63 to 222 and columns 72 to 271. A larger shift must keep both windows inside
    // 320 x 300. With dy above y0 the row would turn negative and wrap to a huge index in the cast
    // below.
    const auto scene = test::texture(sw, sh, 5);
    GreyImage a{w, h, {}}, b{w, h, {}};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            a.pixels.push_back(scene[static_cast<std::size_t>(y0 + y) * sw + x0 + x]);
            b.pixels.push_back(scene[static_cast<std::size_t>(y0 + y - dy) * sw + x0 + x - dx]);
        }
    }
    write_grey_png(file("a.png"), a);
    write_grey_png(file("b.png"), b);
    // Zero-padded to 256 (chosen) or 512, cropped to 128; both methods.
    for (const char* method : {"phase", "plain"}) {
        // "auto" leaves the option out, so the program chooses the size itself.
        for (const char* size : {"auto", "512", "128"}) {
            std::vector<std::string> args = {"correlate", "a.png",    "b.png",
                                             "--json",    "--method", method};
            if (std::string(size) != "auto") {
                args.insert(args.end(), {"--size", size});
            }
            const Result r = zadador(args);
            ASSERT_EQ(r.status, 0) << size << ": " << r.err;
            if (std::string(method) == "plain") {
                // The plain surface of a smooth texture is broad: its peak
                // may sit a pixel off.
                EXPECT_NEAR(json_numbers(r.out, "dy").at(0), dy, 1.0) << size;
                EXPECT_NEAR(json_numbers(r.out, "dx").at(0), dx, 1.0) << size;
                EXPECT_GT(json_numbers(r.out, "strength").at(0), 0.5) << size;
            } else {
                // The phase method has a sharp peak, so the shift must be exact to the pixel, even
                // when the images are cropped to 128.
                EXPECT_EQ(json_numbers(r.out, "dy").at(0), dy) << size;
                EXPECT_EQ(json_numbers(r.out, "dx").at(0), dx) << size;
                EXPECT_GT(json_numbers(r.out, "strength").at(0), 0.1) << size;
            }
            // A perfect match has strength 1; the small excess leaves room for rounding.
            EXPECT_LE(json_numbers(r.out, "strength").at(0), 1.0 + 1e-6) << size;
        }
    }
    const Result text = zadador({"correlate", "a.png", "b.png"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("dx -12, dy 7 pixels"), std::string::npos) << text.out;
    // 256 is the smallest power of two that holds the longer side of 200 pixels.
    EXPECT_NE(text.out.find("zero-padded to 256x256"), std::string::npos) << text.out;
    expect_drawn(file("a-correlation.png"));
}

// ---- errors ----------------------------------------------------------------

struct ErrorCase {
    const char* name;
    std::vector<std::string> args;  // "@x" becomes the test folder's file x
    Env env;
    // False for the cases that bring their own --images or want the program to search, so that the
    // fixture does not add the build's folder.
    bool images;
    int status;
    const char* message;
};

class CliErrors : public Cli, public ::testing::WithParamInterface<ErrorCase> {};

// Writes the same set of good and damaged files for each case, then runs the case's arguments. A
// failure must give the expected status and a single line that starts with the program's name.
TEST_P(CliErrors, OneLineAndStatus) {
    const ErrorCase& c = GetParam();
    test::write_tones_wav(file("t.wav"), 8000, 0.5, {{1000, 0.5}});
    test::write_file(file("text.wav"), "not sound\n");
    test::write_file(file("text.png"), "not an image\n");
    write_grey_png(file("a.png"), {32, 32, test::texture(32, 32, 1)});
    const std::string png = test::read_file(file("a.png"));
    // The end chunk of a PNG takes 12 bytes, so cutting 40 removes it and part of what comes
    // before. The signature at the start survives, which is why this file is reported as damaged
    // and text.png as an unsupported format.
    test::write_file(file("cut.png"), png.substr(0, png.size() - 40));
    std::filesystem::create_directory(file("empty"));
    test::write_wav(file("empty.wav"), 8000, 1, {});
    // 100 samples are fewer than a quarter of 1024 (256) and of 512 (128), but more than a quarter
    // of 256 (64). That is where the advice to use 256 or less in the expected message comes from.
    test::write_wav(file("short.wav"), 8000, 1, std::vector<float>(100, 0.25f));
    // Wider than a.png (40 against 32) but 8 pixels high, just the smallest height allowed, so the
    // case meets the "larger than" check and not the one on the minimum size. The 7 x 7 image does
    // the reverse.
    write_grey_png(file("wide.png"), {40, 8, test::texture(40, 8, 2)});
    write_grey_png(file("tiny.png"), {7, 7, test::texture(7, 7, 3)});
    std::vector<std::string> args;
    for (const auto& a : c.args) {
        // Only a leading "@" marks a file of the test folder. Other arguments pass unchanged.
        args.push_back(a.rfind('@', 0) == 0 ? file(a.substr(1)) : a);
    }
    const Result r = zadador(args, c.env, c.images);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.rfind("zadador: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// The statuses fall into three groups: 1 for input that cannot be read or used, 2 for wrong
// arguments, 3 for a failure of the board. The ZADADOR_EMU settings make the emulated board fail
// at a chosen point, so that errors of the driver, of the memory and of a transform can be
// provoked without hardware.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliErrors,
    ::testing::Values(
        ErrorCase{"missing_file", {"spectrum", "@none.wav"}, {}, true, 1, "none.wav: no such file"},
        ErrorCase{
            "not_sound", {"peak", "@text.wav"}, {}, true, 1, "unsupported or damaged sound file"},
        ErrorCase{"size_not_power_of_two",
                  {"spectrum", "@t.wav", "--size", "1000"},
                  {},
                  true,
                  2,
                  "--size 1000 is not a power of two"},
        ErrorCase{"size_too_small",
                  {"bands", "@t.wav", "-n", "1"},
                  {},
                  true,
                  2,
                  "--size 1 is not a power of two"},
        ErrorCase{"unknown_window",
                  {"spectrum", "@t.wav", "--window", "kaiser"},
                  {},
                  true,
                  2,
                  "--window kaiser"},
        ErrorCase{"reversed_band", {"bands", "@t.wav", "--band", "5:1"}, {}, true, 2, "--band 5:1"},
        ErrorCase{"missing_filter",
                  {"spectrum", "@t.wav", "--filter", "@none.txt"},
                  {},
                  true,
                  1,
                  "cannot open filter table"},
        ErrorCase{"no_channel",
                  {"peak", "@t.wav", "--channel", "2"},
                  {},
                  true,
                  2,
                  "--channel 2 does not exist"},
        ErrorCase{"not_png",
                  {"correlate", "@a.png", "@text.png"},
                  {},
                  true,
                  1,
                  "unsupported image format"},
        ErrorCase{"cut_png", {"correlate", "@cut.png", "@a.png"}, {}, true, 1, "damaged PNG"},
        ErrorCase{"correlate_size",
                  {"correlate", "@a.png", "@a.png", "-n", "100"},
                  {},
                  true,
                  2,
                  "--size 100"},
        ErrorCase{"no_input", {"spectrum"}, {}, true, 2, "input is required"},
        ErrorCase{"empty_sound", {"spectrum", "@empty.wav"}, {}, true, 1, "empty.wav: no samples"},
        ErrorCase{"under_a_quarter_frame",
                  {"peak", "@short.wav", "-n", "1024"},
                  {},
                  true,
                  1,
                  "100 samples, under a quarter of a frame of 1024; use --size 256 or less"},
        ErrorCase{
            "patch_larger", {"correlate", "@a.png", "@wide.png"}, {}, true, 1, "is larger than"},
        ErrorCase{"patch_too_small",
                  {"correlate", "@a.png", "@tiny.png"},
                  {},
                  true,
                  1,
                  "needs at least 8x8 pixels"},
        ErrorCase{"unknown_command", {"frobnicate"}, {}, true, 2, "unknown command 'frobnicate'"},
        ErrorCase{"board_out_of_range",
                  {"peak", "@t.wav", "--board", "16"},
                  {},
                  true,
                  3,
                  "board failure: ZOBAR_Libinit returned 4 (board number outside 0..15"},
        ErrorCase{"no_images",
                  {"peak", "@t.wav", "--images", "@empty"},
                  {},
                  false,
                  3,
                  "board failure: ZOBAR_Libinit returned 5 (no usable board program"},
        ErrorCase{"bad_registry",
                  {"peak", "@t.wav"},
                  {{"ZADADOR_REGISTRY", "/nonexistent.reg"}},
                  false,
                  3,
                  "board failure: ZOBAR_Libinit returned 5"},
        ErrorCase{"driver_fails",
                  {"demo", "-o", "@d"},
                  {{"ZADADOR_EMU", "open=1"}},
                  true,
                  3,
                  "board failure: ZOBAR_Libinit returned 1 (the driver did not open"},
        ErrorCase{"size_refused",
                  {"spectrum", "@t.wav", "-n", "1048576"},
                  {{"ZADADOR_EMU", "memory=1M"}},
                  true,
                  3,
                  "board failure: ZOBAR_Fftinit(1048576, 1) returned 1"},
        ErrorCase{"transform_refused",
                  {"peak", "@t.wav"},
                  {{"ZADADOR_EMU", "result.3=2"}},
                  true,
                  3,
                  "board failure: ZOBAR_Rfft returned 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- measurements on signals and images with known answers ------------------

// A sum of sines as a 32-bit float WAV, so that its noise floor lies far
// below every level the tests read.
void write_float_tones(const std::string& path, double rate, std::size_t length,
                       const std::vector<ToneSpec>& tones) {
    // The sum is built in double and rounded to float once per sample, so no error from adding the
    // tones in single precision gets into the floor. Each tone starts at phase zero.
    std::vector<float> samples(length, 0.0f);
    for (std::size_t i = 0; i < length; ++i) {
        double v = 0.0;
        for (const auto& t : tones) {
            v += t.amplitude * std::sin(2 * M_PI * t.hz * static_cast<double>(i) / rate);
        }
        samples[i] = static_cast<float>(v);
    }
    test::write_wav(path, rate, 1, samples);
}

// Divides by 20 because the result is an amplitude, not a power: -3 gives 0.708 and -40 gives
// 0.01.
double dbfs_amplitude(double dbfs) {
    return std::pow(10.0, dbfs / 20.0);
}

TEST_F(Cli, TwoTonesGiveExactlyTheirPeaks) {
    // 1000 Hz at -3 dBFS and 5000 Hz at -40 dBFS, at 44.1 kHz in frames of
    // 1024: bins 23.22 and 116.10, both off their bin centres.
    const double rate = 44100.0, bin = rate / 1024;
    write_float_tones(file("two.wav"), rate, 88200,
                      {{1000.0, dbfs_amplitude(-3.0)}, {5000.0, dbfs_amplitude(-40.0)}});
    // Tolerances per window. Frequencies are compared in bins, not hertz, so the limits do not
    // depend on the rate or the frame size.
    const struct {
        const char* window;
        double level_db, bins;  // how close level and frequency must be
        double quiet_level_db;  // the -40 dBFS tone's level
    } cases[] = {
        {"hann", 0.1, 0.02, 0.1},
        {"hamming", 0.1, 0.02, 0.1},
        {"blackman", 0.1, 0.02, 0.1},
        // The rectangular window's parabola is off by up to 0.17 bin, which
        // moves the level by up to 0.5 dB, and the loud tone's slowly
        // falling sidelobes reach -52 dBFS at the quiet one.
        {"rect", 0.5, 0.2, 3.0},
    };
    for (const auto& c : cases) {
        // Up to ten peaks are asked for and exactly two must come back, so a sidelobe or a ripple
        // of the floor reported as a peak fails the test.
        const Result r = zadador({"peak", "two.wav", "-k", "10", "-w", c.window, "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto hz = json_numbers(r.out, "frequency_hz");
        const auto dbfs = json_numbers(r.out, "dbfs");
        ASSERT_EQ(hz.size(), 2u) << c.window << ": " << r.out;
        EXPECT_NEAR(hz[0] / bin, 1000.0 / bin, c.bins) << c.window;
        EXPECT_NEAR(hz[1] / bin, 5000.0 / bin, c.bins) << c.window;
        EXPECT_NEAR(dbfs[0], -3.0, c.level_db) << c.window;
        EXPECT_NEAR(dbfs[1], -40.0, c.quiet_level_db) << c.window;
    }
    // Half-way between bins, where the window spreads a tone most, each
    // window reads the tone's level.
    write_float_tones(file("half.wav"), rate, 88200, {{40.5 * bin, dbfs_amplitude(-3.0)}});
    for (const char* window : {"hann", "hamming", "blackman", "rect"}) {
        const Result r = zadador({"peak", "half.wav", "-w", window, "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The reading must come from interpolation: a search that returned whole bins would say 40
        // or 41.
        EXPECT_NEAR(json_numbers(r.out, "bin").at(0), 40.5, 0.02) << window;
        EXPECT_NEAR(json_numbers(r.out, "dbfs").at(0), -3.0, 0.1) << window;
    }
    // The options of a peak search: a threshold above the quiet tone, a
    // prominence above both, a distance that only the loud one survives.
    const auto count = [&](std::vector<std::string> extra) {
        // Returns how many peaks are left under the extra options. Ten are allowed, so the count
        // is limited by the option under test and not by -k.
        std::vector<std::string> args = {"peak", "two.wav", "-k", "10", "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = zadador(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return json_numbers(r.out, "frequency_hz").size();
    };
    // -30 lies between the tones' levels of -3 and -40 dBFS, so only the loud one remains.
    EXPECT_EQ(count({"--threshold", "-30"}), 1u);
    EXPECT_EQ(count({"--prominence", "400"}), 0u);
    // The tones are 4000 Hz apart: a distance of 4500 drops the quieter one, and 3500 below keeps
    // both.
    EXPECT_EQ(count({"--min-distance", "4500"}), 1u);
    EXPECT_EQ(count({"--min-distance", "3500"}), 2u);
}

TEST_F(Cli, FullScaleSineAtABinCentreReadsZeroDbfsEverywhere) {
    // 1000 Hz at 8 kHz is bin N/8 for every N.
    write_float_tones(file("fs.wav"), 8000.0, 8000, {{1000.0, 1.0}});
    // Picks the level out of the spectrogram's status line, the only place where that command
    // gives it as text.
    const std::regex top("top (-?[0-9.]+) dBFS");
    for (const char* n : {"256", "4096"}) {
        for (const char* window : {"hann", "hamming", "blackman", "rect"}) {
            for (const char* mode : {"1", "2"}) {
                SCOPED_TRACE(std::string(n) + " " + window + " mode " + mode);
                const std::vector<std::string> common = {"-n", n, "-w", window, "--mode", mode};
                // Adds the shared frame size, window and mode to a command and runs it, so that
                // all four subcommands are measured under the same settings.
                const auto run = [&](std::vector<std::string> args) {
                    args.insert(args.end(), common.begin(), common.end());
                    const Result r = zadador(args);
                    EXPECT_EQ(r.status, 0) << r.err;
                    return r;
                };
                run({"spectrum", "fs.wav", "--csv", "fs.csv", "--no-png"});
                const Csv csv = read_csv(file("fs.csv"));
                EXPECT_NEAR(csv.rows[argmax(csv, 1)][1], 0.0, 0.1);
                std::smatch m;
                // Kept in a variable because the match in m points into g.out and is read two
                // lines later.
                const Result g = run({"spectrogram", "fs.wav", "--png", "fs.png"});
                ASSERT_TRUE(std::regex_search(g.out, m, top)) << g.out;
                EXPECT_NEAR(std::stod(m[1].str()), 0.0, 0.1);
                const Result p = run({"peak", "fs.wav", "--json"});
                EXPECT_NEAR(json_numbers(p.out, "dbfs").at(0), 0.0, 0.1);
                const Result b = run({"bands", "fs.wav", "--json"});
                const auto levels = json_numbers(b.out, "dbfs");
                ASSERT_FALSE(levels.empty()) << b.out;
                // The tone lies in one octave and the other bands hold next to nothing, so the
                // loudest band has to carry the full level.
                EXPECT_NEAR(*std::max_element(levels.begin(), levels.end()), 0.0, 0.1);
                EXPECT_NEAR(json_numbers(b.out, "overall_dbfs").at(0), 0.0, 0.1);
            }
        }
    }
}

TEST_F(Cli, BandPowersAndOutsideAddUpToTheOverall) {
    // Noise and two tones at 44.1 kHz.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> samples(44100);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = noise(random) +
                     0.3f * static_cast<float>(std::sin(2 * M_PI * 440 * i / 44100.0)) +
                     0.1f * static_cast<float>(std::sin(2 * M_PI * 7000 * i / 44100.0));
    }
    test::write_wav(file("mix.wav"), 44100, 1, samples);
    for (const char* fraction : {"1", "3"}) {
        const Result r = zadador({"bands", "mix.wav", "--octave-fraction", fraction, "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        // Decibels cannot be added, so each level is turned back into power first. The sum starts
        // with what lies outside the bands, so a bin left out or counted twice shows up as a
        // difference from the overall level.
        double sum = std::pow(10.0, json_numbers(r.out, "outside_dbfs").at(0) / 10);
        for (double level : json_numbers(r.out, "dbfs")) {
            sum += std::pow(10.0, level / 10);
        }
        EXPECT_NEAR(10 * std::log10(sum), json_numbers(r.out, "overall_dbfs").at(0), 0.01)
            << fraction;
        // Each bin in one band: the bands follow each other bin by bin.
        const auto from = json_numbers(r.out, "bin_from"), to = json_numbers(r.out, "bin_to");
        ASSERT_EQ(from.size(), to.size());
        for (std::size_t i = 1; i < from.size(); ++i) {
            // Neither a gap nor an overlap: a bin shared by two bands would be counted twice in
            // the sum above.
            EXPECT_EQ(from[i], to[i - 1] + 1) << fraction << " band " << i;
        }
        // Bin 512 is the last one of a frame of 1024 and stands for half the sampling rate.
        EXPECT_EQ(to.back(), 512) << "the top band ends at rate/2";
    }
    // The standard centres, not 31.5 Hz doubled.
    const Result octaves = zadador({"bands", "mix.wav", "-n", "8192"});
    ASSERT_EQ(octaves.status, 0) << octaves.err;
    // The line break ties each label to the start of a row, and the blank after it keeps "1000"
    // from matching a longer number. Doubling 31.5 would give 1008, 2016, 8064 and 16128 instead.
    // The frame of 8192 has bins of 5.4 Hz, narrow enough for the 31.5 Hz octave to stand alone.
    for (const char* centre : {"\n31.5 ", "\n1000 ", "\n2000 ", "\n8000 ", "\n16000 "}) {
        EXPECT_NE(octaves.out.find(centre), std::string::npos) << centre << octaves.out;
    }
}

TEST_F(Cli, ASignalShorterThanAFrameIsCentredInIt) {
    // 10 ms at -3 dBFS, 8 kHz: 80 samples, in a frame of 256.
    write_float_tones(file("short.wav"), 8000.0, 80, {{1000.0, dbfs_amplitude(-3.0)}});
    // 80 samples are more than a quarter of the frame (64), so the run succeeds with a warning,
    // where the shorter input of the error cases is refused.
    const Result r = zadador({"peak", "short.wav", "-n", "256", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(json_numbers(r.out, "frequency_hz").at(0), 1000.0, 8000.0 / 256 / 2);
    EXPECT_NEAR(json_numbers(r.out, "dbfs").at(0), -3.0, 0.5);
    EXPECT_NE(r.err.find("warning: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("levels are estimates"), std::string::npos) << r.err;
}

TEST_F(Cli, CorrelateFindsAPatchAtItsOffset) {
    // 300 x 200 pieces of a 512 x 512 texture, one at (30, 50) and one in
    // the far corner, where any wrap round would show.
    const int size = 512, w = 300, h = 200;
    const auto scene = test::texture(size, size, 11);
    write_grey_png(file("big.png"), {size, size, scene});
    // The second offset is x 212, y 312, the last position at which the patch still fits inside
    // the scene.
    const struct { int x, y; } offsets[] = {{30, 50}, {size - w, size - h}};
    for (const auto& o : offsets) {
        GreyImage patch{w, h, {}};
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                patch.pixels.push_back(scene[static_cast<std::size_t>(o.y + y) * size + o.x + x]);
            }
        }
        // Overwritten for each offset, so after the loop the file holds the corner piece. The text
        // check at the end depends on that order.
        write_grey_png(file("patch.png"), patch);
        for (const char* method : {"phase", "plain"}) {
            SCOPED_TRACE(std::string(method) + " at " + std::to_string(o.x));
            const Result r =
                zadador({"correlate", "big.png", "patch.png", "--method", method, "--json"});
            ASSERT_EQ(r.status, 0) << r.err;
            // The position must be exact for both methods, unlike the plain method in the
            // translation test above, which may be a pixel off.
            EXPECT_EQ(json_numbers(r.out, "x").at(0), o.x) << r.out;
            EXPECT_EQ(json_numbers(r.out, "y").at(0), o.y) << r.out;
            const double strength = json_numbers(r.out, "strength").at(0);
            EXPECT_GT(strength, 0.05);
            EXPECT_LE(strength, 1.0);
            EXPECT_GT(json_numbers(r.out, "pearson").at(0), 0.99);
        }
    }
    const Result text = zadador({"correlate", "big.png", "patch.png", "--method", "plain"});
    EXPECT_NE(text.out.find("at x 212, y 312"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("(Pearson correlation coefficient)"), std::string::npos) << text.out;
}

TEST_F(Cli, AFailedWriteLeavesEarlierOutputsAsTheyWere) {
    const std::string wav = two_tones();
    ASSERT_EQ(zadador({"spectrum", wav, "--csv", "s.csv", "--png", "s.png"}).status, 0);
    const std::string csv = test::read_file(file("s.csv")), png = test::read_file(file("s.png"));
    // The limit set below is the CSV's size plus 2048. This check puts the PNG at least another
    // 2048 bytes above it, so the small differences in size that another sound brings do not move
    // either file across the limit.
    ASSERT_GT(png.size(), csv.size() + 4096) << "the limit below must fall between them";
    // A different tone, so that an output replaced by mistake would differ from the bytes kept
    // above.
    test::write_tones_wav(file("other.wav"), 8000, 1.0, {{700, 0.4}});
    // The CSV fits under the limit, the PNG does not.
    const Result r = zadador({"spectrum", "other.wav", "--csv", "s.csv", "--png", "s.png"}, {},
                             true, static_cast<rlim_t>(csv.size() + 2048));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("s.png: cannot write"), std::string::npos) << r.err;
    // The new CSV could have been written in full, yet the old one has to remain: no output may be
    // replaced until all of them have been written.
    EXPECT_EQ(test::read_file(file("s.csv")), csv);
    EXPECT_EQ(test::read_file(file("s.png")), png);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        // Names with this part are the temporary files of an unfinished write, which a failed run
        // has to remove.
        EXPECT_EQ(entry.path().filename().string().find(".zadador-"), std::string::npos)
            << entry.path() << " left behind";
    }
}

TEST_F(Cli, AStalledBoardIsNamedWithTheLimit) {
    test::write_tones_wav(file("t.wav"), 8000, 0.5, {{1000, 0.5}});
    // The program's own registry, and the user's (copied with the limit).
    const std::string dsp = ZADADOR_TEST_DSP_DIR;
    // PATH is given the folder above the one that holds the images. Lines end in CR and LF, as in
    // an exported registry file.
    test::write_file(file("user.reg"),
                     "Windows Registry Editor Version 5.00\r\n\r\n"
                     "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\RIZEVA\\ZadaDOR\\"
                     "Parameters]\r\n\"PATH\"=\"" +
                         std::filesystem::path(dsp).parent_path().string() + "\"\r\n");
    // The limit has to reach the board both ways: with the images named on the command line, and
    // with a registry file chosen through the environment, in which case the fixture must not add
    // --images.
    const struct {
        Env env;
        bool images;
    } cases[] = {{{{"ZADADOR_EMU", "stall=ack"}}, true},
                 {{{"ZADADOR_EMU", "stall=ack"}, {"ZADADOR_REGISTRY", file("user.reg")}}, false}};
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const Result r = zadador({"peak", "t.wav", "--timeout", "200"}, c.env, c.images);
        // Far longer than the 200 ms asked for, so a slow machine passes, but a run that ignores
        // --timeout and waits on is caught.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find("board failure: board did not answer within 200 ms"),
                  std::string::npos)
            << r.err;
    }
}

// ---- help, discovery -----------------------------------------------------------

TEST_F(Cli, EverySubcommandHasHelp) {
    // One option for each subcommand, enough to tell its help from the general text.
    const std::pair<const char*, const char*> cases[] = {
        {"demo", "--out"},   {"spectrum", "--window"}, {"spectrogram", "--range"},
        {"bands", "--band"}, {"peak", "--count"},      {"correlate", "--size"}};
    for (const auto& [sub, option] : cases) {
        const Result r = zadador({sub, "--help"}, {}, false);
        EXPECT_EQ(r.status, 0) << sub;
        EXPECT_NE(r.out.find(option), std::string::npos) << sub << ": " << r.out;
        EXPECT_NE(r.out.find("--board"), std::string::npos) << sub;
    }
    // "--help" is not in kSubcommands, so no --images is added although the default asks for it.
    const Result top = zadador({"--help"});
    EXPECT_EQ(top.status, 0);
    for (const auto& sub : kSubcommands) {
        EXPECT_NE(top.out.find(sub), std::string::npos) << sub;
    }
}

TEST_F(Cli, FindsTheImagesNextToItself) {
    // An installed registry would be used before the search this test is about, so the result
    // would say nothing about it.
    if (std::filesystem::exists("/etc/zadador/registry.reg")) {
        GTEST_SKIP() << "a machine registry takes precedence";
    }
    const std::string wav = two_tones();
    // Run without --images, so a correct peak is possible only if the program found usable images
    // by itself.
    const Result r = zadador({"peak", wav, "--json"}, {}, false);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(json_numbers(r.out, "frequency_hz").at(0), 1000.0, 1.0);
}

}  // namespace
}  // namespace zt
