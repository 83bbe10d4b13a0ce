// zadador correlate on the emulated board: patches of every size found at
// their offsets, answers it cannot trust reported with a warning and
// status 4, flat pictures refused, JPEG input, and images larger than the
// transforms use refused from their headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "fixtures.h"
#include "image_io.h"

namespace zt {
namespace {

using test::TempDir;

// Uniform noise smoothed passes times by the binomial kernel 1 4 6 4 1 on
// each axis: once, texture at the scale of a pixel or two, as a photograph
// has; more, a smooth picture in which small patches fit many places.
GreyImage fine_texture(int width, int height, unsigned seed, int passes = 1) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    std::vector<float> v(static_cast<std::size_t>(width) * height);
    for (float& x : v) {
        x = uniform(rng);
    }
    const float k[5] = {1, 4, 6, 4, 1};
    const auto blur = [&](bool across) {
        std::vector<float> out(v.size(), 0.0f);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                float sum = 0.0f;
                for (int t = -2; t <= 2; ++t) {
                    const int xx = across ? std::clamp(x + t, 0, width - 1) : x;
                    const int yy = across ? y : std::clamp(y + t, 0, height - 1);
                    sum += k[t + 2] * v[static_cast<std::size_t>(yy) * width + xx];
                }
                out[static_cast<std::size_t>(y) * width + x] = sum / 16.0f;
            }
        }
        v = out;
    };
    for (int i = 0; i < passes; ++i) {
        blur(true);
        blur(false);
    }
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    const float a = *lo, span = *hi - *lo;
    for (float& x : v) {
        x = (x - a) / span;
    }
    return {width, height, v};
}

GreyImage crop(const GreyImage& img, int x0, int y0, int w, int h) {
    GreyImage out{w, h, {}};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            out.pixels.push_back(img.at(x0 + x, y0 + y));
        }
    }
    return out;
}

// img turned by degrees about its centre (bilinear, edges clamped).
GreyImage rotated(const GreyImage& img, double degrees) {
    const double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
    const double cx = (img.width - 1) / 2.0, cy = (img.height - 1) / 2.0;
    GreyImage out{img.width, img.height, {}};
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            const double sx = std::clamp(c * (x - cx) + s * (y - cy) + cx, 0.0, img.width - 1.001);
            const double sy =
                std::clamp(-s * (x - cx) + c * (y - cy) + cy, 0.0, img.height - 1.001);
            const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
            const double fx = sx - x0, fy = sy - y0;
            out.pixels.push_back(static_cast<float>(
                (1 - fy) * ((1 - fx) * img.at(x0, y0) + fx * img.at(x0 + 1, y0)) +
                fy * ((1 - fx) * img.at(x0, y0 + 1) + fx * img.at(x0 + 1, y0 + 1))));
        }
    }
    return out;
}

double number(const std::string& json, const std::string& key) {
    std::smatch m;
    const std::regex re("\"" + key + "\": (-?[0-9.eE+-]+)");
    return std::regex_search(json, m, re) ? std::stod(m[1].str()) : NAN;
}

bool flag(const std::string& json, const std::string& key) {
    return json.find("\"" + key + "\": true") != std::string::npos;
}

class Correlate : public ::testing::Test {
  protected:
    test::Outcome run(std::vector<std::string> args) {
        args.insert(args.begin(), "correlate");
        args.insert(args.end(), {"--no-png", "--images", ZADADOR_TEST_DSP_DIR});
        return test::run_program(ZADADOR_CLI_PATH, dir.path(), args);
    }
    std::string file(const std::string& name) const { return dir.file(name); }
    TempDir dir;
};

TEST_F(Correlate, PatchesFrom8To64PixelsAreFoundAtRandomOffsets) {
    const GreyImage scene = fine_texture(300, 300, 21);
    write_grey_png(file("scene.png"), scene);
    std::mt19937 rng(5);
    for (const int size : {8, 12, 16, 24, 32, 48, 64}) {
        std::uniform_int_distribution<int> at(0, 300 - size);
        for (int k = 0; k < 3; ++k) {
            const int x = at(rng), y = at(rng);
            SCOPED_TRACE(std::to_string(size) + " at " + std::to_string(x) + ", " +
                         std::to_string(y));
            write_grey_png(file("patch.png"), crop(scene, x, y, size, size));
            const auto r = run({"scene.png", "patch.png", "--json"});
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(number(r.out, "x"), x);
            EXPECT_EQ(number(r.out, "y"), y);
            EXPECT_TRUE(flag(r.out, "reliable")) << r.out;
            EXPECT_GT(number(r.out, "pearson"), 0.99);
            EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
        }
    }
}

// With transforms of 1024 and more, the first correlation may leave A's
// spectrum conjugated; the second (phase) pass of --method auto must still
// see A's own spectrum. A large patch has the sharper phase peak, which
// auto keeps.
TEST_F(Correlate, AutoKeepsThePhasePeakOfALargePatchAt1024) {
    const GreyImage scene = fine_texture(1000, 600, 4);
    write_grey_png(file("scene.png"), scene);
    write_grey_png(file("patch.png"), crop(scene, 700, 420, 100, 80));
    const auto r = run({"scene.png", "patch.png", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(number(r.out, "size"), 1024);
    EXPECT_EQ(number(r.out, "x"), 700);
    EXPECT_EQ(number(r.out, "y"), 420);
    EXPECT_NE(r.out.find("\"surface_method\": \"phase\""), std::string::npos) << r.out;
}

// Inputs with no right answer (a patch from another picture, a turned
// copy) or an ambiguous one (a small patch of a smooth picture): whatever
// the program reports, a wrong position never comes without the warning
// and status 4.
TEST_F(Correlate, AWrongAnswerNeverPassesSilently) {
    const GreyImage scene = fine_texture(300, 300, 21);
    const GreyImage other = fine_texture(300, 300, 99);
    const GreyImage smooth = fine_texture(300, 300, 7, 8);
    write_grey_png(file("scene.png"), scene);
    write_grey_png(file("smooth.png"), smooth);
    write_grey_png(file("turned.png"), rotated(scene, 3.0));
    // The scene with its square at (40, 40) copied to (200, 150): a patch of
    // it fits two places equally.
    GreyImage twice = scene;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            twice.pixels[static_cast<std::size_t>(150 + y) * 300 + 200 + x] =
                scene.at(40 + x, 40 + y);
        }
    }
    write_grey_png(file("twice.png"), twice);
    struct Case {
        const char* name;
        std::string first;
        GreyImage second;
        int x, y;  // the right answer; x < -1000: there is none (or two)
    } cases[] = {
        {"two_places", "twice.png", crop(scene, 40, 40, 32, 32), -9999, 0},
        {"other_8", "scene.png", crop(other, 40, 50, 8, 8), -9999, 0},
        {"other_32", "scene.png", crop(other, 40, 50, 32, 32), -9999, 0},
        {"smooth_corner_16", "smooth.png", crop(smooth, 284, 0, 16, 16), 284, 0},
        {"smooth_12", "smooth.png", crop(smooth, 31, 190, 12, 12), 31, 190},
        {"smooth_8", "smooth.png", crop(smooth, 150, 150, 8, 8), 150, 150},
        {"turned", "scene.png", rotated(scene, 3.0), -9999, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_grey_png(file("b.png"), c.second);
        for (const char* method : {"auto", "plain", "phase"}) {
            SCOPED_TRACE(method);
            const auto r = run({c.first, "b.png", "--json", "--method", method});
            const bool patch = c.second.width < 300;
            const double x = number(r.out, patch ? "x" : "dx");
            const double y = number(r.out, patch ? "y" : "dy");
            const bool right = x == c.x && y == c.y;
            if (right) {
                EXPECT_TRUE(r.status == 0 || r.status == 4) << r.err;
                continue;
            }
            EXPECT_EQ(r.status, 4) << r.out;
            EXPECT_FALSE(flag(r.out, "reliable")) << r.out;
            EXPECT_NE(r.err.find("warning: no reliable match"), std::string::npos) << r.err;
        }
    }
    // The turned copy, as text: the warning on stderr, the answer on stdout.
    const auto text = run({"scene.png", "turned.png"});
    EXPECT_EQ(text.status, 4);
    EXPECT_NE(text.out.find("NOT reliable"), std::string::npos) << text.out;
}

TEST_F(Correlate, TranslationCarriesItsConfidenceInXYOrder) {
    const GreyImage scene = fine_texture(300, 260, 3);
    // B(y, x) = A(y - dy, x - dx) with (dx, dy) = (-12, 7).
    write_grey_png(file("a.png"), crop(scene, 40, 30, 200, 180));
    write_grey_png(file("b.png"), crop(scene, 52, 23, 200, 180));
    const auto r = run({"a.png", "b.png", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(number(r.out, "dx"), -12);
    EXPECT_EQ(number(r.out, "dy"), 7);
    EXPECT_GT(number(r.out, "pearson"), 0.99);
    EXPECT_GT(number(r.out, "psr"), 3.0);
    EXPECT_TRUE(flag(r.out, "reliable"));
    EXPECT_LT(r.out.find("\"dx\""), r.out.find("\"dy\"")) << r.out;
    const auto text = run({"a.png", "b.png"});
    EXPECT_NE(text.out.find("dx -12, dy 7 pixels"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("confidence: Pearson r 1.000"), std::string::npos) << text.out;
}

TEST_F(Correlate, AFlatPictureIsNothingToRegister) {
    const GreyImage scene = fine_texture(128, 128, 4);
    write_grey_png(file("scene.png"), scene);
    write_grey_png(file("flat.png"), {128, 128, std::vector<float>(128 * 128, 0.4f)});
    write_grey_png(file("flat_patch.png"), {32, 32, std::vector<float>(32 * 32, 0.4f)});
    for (const auto& [a, b] :
         std::vector<std::pair<std::string, std::string>>{{"flat.png", "flat.png"},
                                                          {"scene.png", "flat.png"},
                                                          {"scene.png", "flat_patch.png"}}) {
        SCOPED_TRACE(a + " " + b);
        const auto r = run({a, b});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(b + ": a flat picture (no texture), nothing to register"),
                  std::string::npos)
            << r.err;
    }
}

TEST_F(Correlate, JpegImagesAreReadByContent) {
    // A JPEG scene under a .png name and a PNG patch under a .jpg name:
    // the bytes decide. JPEG's rounding leaves the match reliable.
    const GreyImage scene = fine_texture(200, 200, 8);
    test::write_grey_jpeg(file("scene.png"), 200, 200, scene.pixels, 95);
    write_grey_png(file("patch.jpg"), crop(scene, 77, 41, 24, 24));
    test::write_grey_jpeg(file("shifted.jpeg"), 160, 160, crop(scene, 30, 25, 160, 160).pixels, 95);
    test::write_grey_jpeg(file("window.jpeg"), 160, 160, crop(scene, 20, 30, 160, 160).pixels, 95);
    const auto r = run({"scene.png", "patch.jpg", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(number(r.out, "x"), 77);
    EXPECT_EQ(number(r.out, "y"), 41);
    const auto t = run({"window.jpeg", "shifted.jpeg", "--json"});
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(number(t.out, "dx"), -10);
    EXPECT_EQ(number(t.out, "dy"), 5);
}

// PNG headers announcing more pixels than the run reads, with no pixel
// data behind them: refused with the size message, not as damaged files,
// so the size is checked before decoding.
TEST_F(Correlate, ImagesBeyondTheSizeAreRefusedFromTheirHeaders) {
    const auto header_only = [&](const std::string& name, std::uint32_t w, std::uint32_t h) {
        const auto be32 = [](std::uint32_t v) {
            return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                               static_cast<char>(v >> 8), static_cast<char>(v)};
        };
        // The CRC is not checked for critical chunks' size fields before
        // the pixels; libpng checks it, so it is computed.
        const auto crc = [](const std::string& s) {
            std::uint32_t c = 0xffffffffu;
            for (const unsigned char b : s) {
                c ^= b;
                for (int k = 0; k < 8; ++k) {
                    c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
                }
            }
            return ~c;
        };
        const auto chunk = [&](const std::string& body) {
            return be32(static_cast<std::uint32_t>(body.size() - 4)) + body + be32(crc(body));
        };
        test::write_file(file(name), std::string("\x89PNG\r\n\x1a\n", 8) +
                                         chunk("IHDR" + be32(w) + be32(h) +
                                               std::string("\x08\x00\x00\x00\x00", 5)) +
                                         chunk("IDAT") + chunk("IEND"));
    };
    header_only("huge.png", 16384, 16384);
    header_only("big.png", 3000, 3000);
    header_only("wide.png", 5000, 300);
    write_grey_png(file("small.png"), fine_texture(64, 64, 2));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"huge.png", "huge.png"}, 1, "huge.png: 16384x16384 pixels, larger than the 8192x8192"},
        {{"big.png", "big.png", "--size", "512"},
         2,
         "big.png: 3000x3000 pixels, larger than the 1024x1024 read with --size 512"},
        {{"big.png", "big.png"}, 1, "larger than the 2048x2048 read with the default --size 1024"},
        {{"wide.png", "small.png"},
         1,
         "wide.png: 5000x300 pixels, larger than the 4096x4096 that a search for a smaller "
         "image transforms whole"},
        {{"big.png", "small.png", "--size", "2048"},
         2,
         "larger than the 2048x2048 that --size 2048 transforms whole"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const auto r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

}  // namespace
}  // namespace zt
