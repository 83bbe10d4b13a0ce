// The spectrogram's image against its data: clicks at known times drawn in
// the columns of those times, a short burst in a long file drawn at its
// level whatever the image's size, the size options' limits, and the PNG
// writer's colours read back exactly.
#include <cairo.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stdexcept>

#include "figures.h"
#include "fixtures.h"
#include "plot.h"

namespace zt {
namespace {

using test::Outcome;
using test::Stdin;
using test::TempDir;

// 8-bit RGB pixels of a PNG, read with libpng.
struct RgbImage {
    int width = 0, height = 0;
    std::vector<unsigned char> bytes;
    const unsigned char* at(int x, int y) const {
        return bytes.data() + (static_cast<std::size_t>(y) * width + x) * 3;
    }
    // Brightness 0..765.
    int sum(int x, int y) const {
        const unsigned char* p = at(x, y);
        return p[0] + p[1] + p[2];
    }
};

RgbImage read_rgb_png(const std::string& path) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        throw std::runtime_error(path + ": " + image.message);
    }
    image.format = PNG_FORMAT_RGB;
    RgbImage out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.bytes.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.bytes.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        throw std::runtime_error(path + ": " + image.message);
    }
    return out;
}

// A float32 .npy matrix, as the program writes it.
struct Matrix {
    std::size_t rows = 0, cols = 0;
    std::vector<float> values;
};

Matrix read_npy(const std::string& path) {
    const std::string bytes = test::read_file(path);
    if (bytes.size() < 10 || bytes.compare(0, 6, "\x93NUMPY") != 0) {
        throw std::runtime_error(path + ": not a .npy file");
    }
    const std::size_t header =
        static_cast<unsigned char>(bytes[8]) + 256u * static_cast<unsigned char>(bytes[9]);
    const std::string dict = bytes.substr(10, header);
    const std::size_t shape = dict.find("'shape': (");
    Matrix m;
    if (shape == std::string::npos ||
        std::sscanf(dict.c_str() + shape, "'shape': (%zu, %zu)", &m.rows, &m.cols) != 2) {
        throw std::runtime_error(path + ": no shape in " + dict);
    }
    m.values.resize(m.rows * m.cols);
    if (bytes.size() != 10 + header + m.values.size() * 4) {
        throw std::runtime_error(path + ": wrong length");
    }
    std::memcpy(m.values.data(), bytes.data() + 10 + header, m.values.size() * 4);
    return m;
}

// The default figure's plot area: 1000 x 520 with a colour bar leaves
// x 66..914 and y 26..476 inside the axes' frame.
struct PlotBox {
    int x, y, w, h;
};
constexpr PlotBox kDefaultBox{66, 26, 848, 450};

// The plot area of a w x h figure, drawn at the same margins.
PlotBox box_of(int w, int h) {
    return {66, 26, w - 66 - 86, h - 26 - 44};
}

class SpectrogramImage : public ::testing::Test {
  protected:
    Outcome zadador(std::vector<std::string> args, const Stdin& in = {}) {
        args.push_back("--images");
        args.push_back(ZADADOR_TEST_DSP_DIR);
        return test::run_program(ZADADOR_CLI_PATH, dir.path(), args, {}, in);
    }
    std::string file(const std::string& name) const { return dir.file(name); }

    TempDir dir;
};

// The frame's frame is ink, so the plot box the test maps pixels by is
// where the figure drew it.
void expect_frame_at(const RgbImage& img, const PlotBox& b) {
    const int mid = b.y + b.h / 2;
    EXPECT_LT(img.sum(b.x, mid), 150) << "left edge of the plot not at x " << b.x;
    EXPECT_LT(img.sum(b.x + b.w, mid), 150) << "right edge of the plot not at x " << b.x + b.w;
    EXPECT_LT(img.sum(b.x + b.w / 2, b.y), 150) << "top edge not at y " << b.y;
    EXPECT_LT(img.sum(b.x + b.w / 2, b.y + b.h), 150) << "bottom edge not at y " << b.y + b.h;
}

// ---- time ----------------------------------------------------------------

struct ClickCase {
    const char* name;
    bool piped;           // standard input from a pipe: the length is not announced
    double axis_seconds;  // where the time axis ends
};

class ClickTimes : public SpectrogramImage, public ::testing::WithParamInterface<ClickCase> {};

// Clicks at 0.5, 1.0, 2.0 and 2.9 s in 3 s at 16 kHz, frames of 8192 with
// hop 256. Each click is loudest in the frame centred on it (the last one in
// the last frame, whose centre is 2.736 s); the CSV gives that frame's time
// and the image's brightest column within a click's reach lies there too.
TEST_P(ClickTimes, ImageColumnsAndCsvTimesAgree) {
    constexpr double kRate = 16000, kHop = 256;
    const std::vector<double> clicks = {0.5, 1.0, 2.0, 2.9};
    std::vector<float> samples(static_cast<std::size_t>(3 * kRate), 0.0f);
    for (double t : clicks) {
        samples[static_cast<std::size_t>(std::lround(t * kRate))] = 0.9f;
    }
    test::write_wav(file("clicks.wav"), kRate, 1, samples);
    const bool piped = GetParam().piped;
    const Stdin in =
        piped ? Stdin{Stdin::Kind::pipe, test::read_file(file("clicks.wav"))} : Stdin{};
    const Outcome r = zadador({"spectrogram", piped ? "-" : "clicks.wav", "-n", "8192", "--hop",
                               "256", "--csv", "c.csv", "--png", "c.png"},
                              in);
    ASSERT_EQ(r.status, 0) << r.err;

    // The CSV: each frame's level at 4 kHz, and the loudest frame near each
    // click.
    const test::Csv csv = test::parse_csv(test::read_file(file("c.csv")));
    std::vector<std::pair<double, double>> frames;  // time, level
    for (const auto& row : csv.rows) {
        if (row.at(1) == 4000.0) {
            frames.emplace_back(row[0], row[2]);
        }
    }
    ASSERT_EQ(frames.size(), 156u);

    const RgbImage img = read_rgb_png(file("c.png"));
    ASSERT_EQ(img.width, 1000);
    ASSERT_EQ(img.height, 520);
    const PlotBox b = kDefaultBox;
    expect_frame_at(img, b);
    const double seconds_per_pixel = GetParam().axis_seconds / b.w;
    // Column brightness over the plot's inside, of the colour map alone
    // (the background grey has equal channels).
    std::vector<long> brightness(static_cast<std::size_t>(b.w));
    for (int p = 1; p < b.w; ++p) {
        for (int y = b.y + 1; y < b.y + b.h; ++y) {
            const unsigned char* q = img.at(b.x + p, y);
            if (!(q[0] == q[1] && q[1] == q[2])) {
                brightness[static_cast<std::size_t>(p)] += img.sum(b.x + p, y);
            }
        }
    }
    const auto pixel_time = [&](double p) { return (p + 0.5) * seconds_per_pixel; };

    // Half a hop, and no more than rounding beyond it (1.0 s lies between
    // two frame centres).
    const double half_hop = kHop / 2 / kRate + 1e-9;
    for (double click : clicks) {
        double best_time = 0, best_level = -1e300;
        for (const auto& [t, level] : frames) {
            if (std::fabs(t - click) < 0.25 && level > best_level) {
                best_time = t;
                best_level = level;
            }
        }
        const double expected = std::min(click, 2.736);
        EXPECT_NEAR(best_time, expected, half_hop) << "CSV, click at " << click;

        // The brightest pixel columns within the click's reach: their
        // middle is the time of the loudest frame.
        long top = -1;
        int first = -1, last = -1;
        for (int p = 1; p < b.w; ++p) {
            if (std::fabs(pixel_time(p) - click) >= 0.25) {
                continue;
            }
            const long v = brightness[static_cast<std::size_t>(p)];
            if (v > top) {
                top = v;
                first = last = p;
            } else if (v == top && last == p - 1) {
                last = p;
            }
        }
        const double image_time = pixel_time((first + last) / 2.0);
        // Half a column from the data's time and the click's, and half a
        // pixel of rounding.
        EXPECT_NEAR(image_time, best_time, half_hop + seconds_per_pixel / 2)
            << "image against CSV, click at " << click << ": pixels " << first << ".." << last;
        EXPECT_NEAR(image_time, expected, half_hop + seconds_per_pixel / 2)
            << "image, click at " << click << ": pixels " << first << ".." << last;
    }
    // Before the first frame's centre less half a hop (0.248 s) and after
    // the last one's plus half a hop (2.744 s) no frame is drawn: the
    // background shows there, and the axis goes on to the end of the signal.
    const int mid = b.y + b.h / 2;
    for (double t : {0.1, 0.24, 2.76, 2.9}) {
        const unsigned char* p = img.at(b.x + static_cast<int>(t / seconds_per_pixel), mid);
        EXPECT_EQ(p[0], p[1]) << "not the background at " << t << " s";
        EXPECT_GT(p[0], 180) << "not the background at " << t << " s";
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ClickTimes,
                         ::testing::Values(ClickCase{"file", false, 3.0},
                                           // 155 hops and a frame: the last sample framed.
                                           ClickCase{"pipe", true, (155 * 256 + 8192) / 16000.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- pixels ----------------------------------------------------------------

struct BurstCase {
    const char* name;
    std::vector<std::string> options;
    int width, height;
    int n = 512;         // frame size
    bool piped = false;  // standard input from a pipe: columns merge as frames come
};

class BurstLevel : public SpectrogramImage, public ::testing::WithParamInterface<BurstCase> {};

// A 50 ms burst of 5 kHz at -6 dBFS at 61.3 s in two minutes of silence at
// 16 kHz: about 18 frames per pixel column at the defaults. The brightest
// pixel of the image is the burst, in its place and in the colour of the
// level the data outputs give it, with more columns than pixels, fewer, or
// as many, and at another image size.
TEST_P(BurstLevel, ReachesTheImageAtItsLevel) {
    constexpr double kRate = 16000, kStart = 61.3, kLength = 0.05, kHz = 5000;
    std::vector<float> samples(static_cast<std::size_t>(120 * kRate), 0.0f);
    const auto first = static_cast<std::size_t>(kStart * kRate);
    for (std::size_t i = 0; i < static_cast<std::size_t>(kLength * kRate); ++i) {
        samples[first + i] = static_cast<float>(
            0.5 * std::sin(2 * std::numbers::pi * kHz * static_cast<double>(i) / kRate));
    }
    test::write_wav(file("burst.wav"), kRate, 1, samples);
    std::vector<std::string> args = {"spectrogram", "burst.wav", "--npy",
                                     "b.npy",       "--png",     "b.png"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    const Outcome r = zadador(args);
    ASSERT_EQ(r.status, 0) << r.err;

    const Matrix m = read_npy(file("b.npy"));
    const int n = GetParam().n;
    ASSERT_EQ(m.cols, static_cast<std::size_t>(n / 2 + 1));
    const float level = *std::max_element(m.values.begin(), m.values.end());
    if (n <= 800) {
        // Frames within the burst read its level.
        EXPECT_NEAR(level, -6.02, 0.1) << "the data's own level of the burst";
    }
    // Colours from 90 dB below the top rounded up to 10 dB (0 dBFS here).
    const double top = std::ceil(level / 10.0) * 10.0;
    const Rgb want = map_colour(ColourMap::inferno, (level - (top - 90.0)) / 90.0);

    const RgbImage img = read_rgb_png(file("b.png"));
    ASSERT_EQ(img.width, GetParam().width);
    ASSERT_EQ(img.height, GetParam().height);
    const PlotBox b = box_of(img.width, img.height);
    expect_frame_at(img, b);
    int bx = -1, by = -1, best = -1;
    for (int y = b.y + 1; y < b.y + b.h; ++y) {
        for (int x = b.x + 1; x < b.x + b.w; ++x) {
            const unsigned char* p = img.at(x, y);
            // Inferno's brightness grows with the level; the background
            // grey is not of the map (equal channels).
            if (img.sum(x, y) > best && !(p[0] == p[1] && p[1] == p[2])) {
                best = img.sum(x, y);
                bx = x;
                by = y;
            }
        }
    }
    ASSERT_GE(bx, 0);
    const unsigned char* p = img.at(bx, by);
    EXPECT_NEAR(p[0], want.r * 255, 2.0) << "red";
    EXPECT_NEAR(p[1], want.g * 255, 2.0) << "green";
    EXPECT_NEAR(p[2], want.b * 255, 2.0) << "blue";
    const double t = (bx - b.x + 0.5) * 120.0 / b.w;
    EXPECT_NEAR(t, kStart + kLength / 2, 2 * 120.0 / b.w + 0.02) << "burst's time";
    const double bin = kRate / n;
    const double hz = (b.y + b.h - by - 0.5) * (kRate / 2 + bin) / b.h - bin / 2;
    EXPECT_NEAR(hz, kHz, std::max(2 * bin, kRate / 2 / b.h)) << "burst's frequency";
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, BurstLevel,
    ::testing::Values(
        BurstCase{"defaults", {}, 1000, 520},
        BurstCase{"fewer_columns_than_pixels", {"--columns", "300"}, 1000, 520},
        BurstCase{"more_columns_than_pixels", {"--columns", "4000"}, 1000, 520},
        BurstCase{"larger_image", {"--width", "1600", "--height", "300"}, 1600, 300},
        BurstCase{"smallest_image", {"--width", "320", "--height", "240"}, 320, 240},
        BurstCase{"more_bins_than_pixel_rows", {"-n", "4096", "--hop", "1024"}, 1000, 520, 4096},
        // Of unknown length: columns merge pairwise as they pass --columns.
        BurstCase{"stream", {}, 1000, 520, 512, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Sizes outside the documented limits are usage errors, before any work.
TEST_F(SpectrogramImage, RefusesSillySizes) {
    test::write_wav(file("s.wav"), 8000, 1, std::vector<float>(8000, 0.1f));
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--width", "319"},
                                                {"--width", "8193"},
                                                {"--height", "239"},
                                                {"--height", "100000"},
                                                {"--width", "-5"},
                                                {"--columns", "0"},
                                                {"--columns", "8193"}}) {
        std::vector<std::string> args = {"spectrogram", "s.wav", "--png", "s.png"};
        args.insert(args.end(), bad.begin(), bad.end());
        const Outcome r = zadador(args);
        EXPECT_EQ(r.status, 2) << bad[0] << " " << bad[1] << ": " << r.err;
        EXPECT_NE(r.err.find(bad[0]), std::string::npos) << r.err;
        EXPECT_FALSE(std::ifstream(file("s.png")).good()) << bad[0] << " " << bad[1];
    }
}

// ---- columns of frames -----------------------------------------------------------

// One loud frame among 1000, at every position, known length or not: some
// column holds it, the one of its time (frame / group), and there are at
// most --columns of them (at least half as many for a stream).
TEST_F(SpectrogramImage, ColumnsKeepEveryFramesMaximum) {
    constexpr int kFrames = 1000, kMax = 12;
    for (const bool known : {true, false}) {
        for (int loud = 0; loud < kFrames; ++loud) {
            SpectrogramColumns columns(2, known ? kFrames : -1, kMax);
            for (int f = 0; f < kFrames; ++f) {
                columns.add({-100.0f, f == loud ? -3.0f : -100.0f + static_cast<float>(f % 7)});
            }
            const long long group = columns.group();
            const auto out = columns.finish();
            ASSERT_LE(out.size(), static_cast<std::size_t>(kMax)) << known;
            ASSERT_GE(out.size(), static_cast<std::size_t>(known ? kMax - 1 : kMax / 2)) << known;
            ASSERT_EQ(static_cast<long long>(out.size()), (kFrames + group - 1) / group) << known;
            for (std::size_t c = 0; c < out.size(); ++c) {
                const bool holds = c == static_cast<std::size_t>(loud / group);
                ASSERT_EQ(out[c][1] == -3.0f, holds)
                    << (known ? "known" : "stream") << " length, loud frame " << loud << ", column "
                    << c << " of group " << group;
                ASSERT_EQ(out[c][0], -100.0f);
            }
        }
    }
}

// ---- stacked maps --------------------------------------------------------------

// Two maps stacked in one figure, each with one hot cell among 5000
// columns: each is drawn in its own share of the height, at its own time.
TEST_F(SpectrogramImage, StackedMapsKeepTheirOwnEvents) {
    const int cols = 5000, bins = 65;
    std::vector<HeatMap> maps;
    const std::vector<int> hot = {1234, 3777};
    for (int m = 0; m < 2; ++m) {
        std::vector<std::vector<float>> columns(static_cast<std::size_t>(cols),
                                                std::vector<float>(bins, -80.0f));
        columns[static_cast<std::size_t>(hot[static_cast<std::size_t>(m)])][20] = -3.0f;
        FrameTimes t;
        t.rate = 1000;
        t.n = 128;
        t.hop = 64;
        t.frames = cols;
        t.samples = (cols - 1) * 64.0 + 128;
        maps.push_back(spectrogram_map(columns, t, 90, "map " + std::to_string(m), "dBFS"));
    }
    save_figure(file("stack.png"), 1000, 900, [&](cairo_t* cr) {
        draw_spectrograms(cr, {0, 0, 1000, 900}, maps);
    });
    const RgbImage img = read_rgb_png(file("stack.png"));
    for (int m = 0; m < 2; ++m) {
        const PlotBox b{66, 450 * m + 26, 848, 450 - 70};
        expect_frame_at(img, b);
        int bx = -1, by = -1, best = -1;
        for (int y = b.y + 1; y < b.y + b.h; ++y) {
            for (int x = b.x + 1; x < b.x + b.w; ++x) {
                if (img.sum(x, y) > best) {
                    best = img.sum(x, y);
                    bx = x;
                    by = y;
                }
            }
        }
        // The cell's time: its frame's centre.
        const double seconds = (hot[static_cast<std::size_t>(m)] * 64.0 + 64) / 1000;
        const double axis = ((cols - 1) * 64.0 + 128) / 1000;
        EXPECT_NEAR((bx - b.x + 0.5) * axis / b.w, seconds, axis / b.w) << "map " << m;
        const Rgb want = map_colour(ColourMap::inferno, (-3.0 + 90.0) / 90.0);
        EXPECT_NEAR(img.at(bx, by)[0], want.r * 255, 2.0) << "map " << m;
        EXPECT_NEAR(img.at(bx, by)[1], want.g * 255, 2.0) << "map " << m;
        EXPECT_NEAR(img.at(bx, by)[2], want.b * 255, 2.0) << "map " << m;
    }
}

// ---- the PNG writer ------------------------------------------------------------

// Areas of known colours, every channel distinct, read back exactly: the
// writer's byte order and its filtering lose nothing.
TEST_F(SpectrogramImage, PngWriterKeepsEveryColour) {
    struct Patch {
        int x, y, w, h;
        unsigned char r, g, b;
    };
    const std::vector<Patch> patches = {{0, 0, 37, 23, 255, 0, 0},    {37, 0, 40, 23, 0, 255, 0},
                                        {0, 23, 77, 10, 0, 0, 255},   {10, 33, 5, 7, 12, 200, 77},
                                        {50, 40, 27, 9, 254, 1, 128}, {0, 49, 1, 1, 3, 2, 1}};
    save_figure(file("p.png"), 77, 50, [&](cairo_t* cr) {
        for (const auto& p : patches) {
            cairo_set_source_rgb(cr, p.r / 255.0, p.g / 255.0, p.b / 255.0);
            cairo_rectangle(cr, p.x, p.y, p.w, p.h);
            cairo_fill(cr);
        }
    });
    const RgbImage img = read_rgb_png(file("p.png"));
    ASSERT_EQ(img.width, 77);
    ASSERT_EQ(img.height, 50);
    for (const auto& p : patches) {
        for (int y = p.y; y < p.y + p.h; ++y) {
            for (int x = p.x; x < p.x + p.w; ++x) {
                const unsigned char* q = img.at(x, y);
                ASSERT_EQ(q[0], p.r) << x << "," << y;
                ASSERT_EQ(q[1], p.g) << x << "," << y;
                ASSERT_EQ(q[2], p.b) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(img.sum(76, 49), 765) << "the unpainted corner is white";
}

// A PNG that cannot be written is an error naming the file.
TEST_F(SpectrogramImage, PngWriterReportsAFailure) {
    const std::string path = file("missing-folder/p.png");
    try {
        save_figure(path, 40, 30, [](cairo_t*) {});
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace zt
