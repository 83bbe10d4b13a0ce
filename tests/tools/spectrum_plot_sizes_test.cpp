// The spectrum plot at every frame size: its line is drawn across the plot
// on a linear and on a logarithmic frequency axis, also at N = 2 and 4,
// whose few bins leave a logarithmic axis little or nothing to span.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "image_io.h"

namespace zt {
namespace {

// Dark pixels (the line) in the columns of the 900 x 480 figure's plot
// area, which lies 66 px in from the left, 14 from the right, 26 from the
// top and 44 from the bottom; the grid lines are light.
int dark_columns(const GreyImage& img) {
    int columns = 0;
    for (int x = 68; x < 900 - 16; ++x) {
        for (int y = 28; y < 480 - 46; ++y) {
            if (img.pixels[static_cast<std::size_t>(y) * img.width + x] < 0.6f) {
                ++columns;
                break;
            }
        }
    }
    return columns;
}

TEST(SpectrumPlotSizes, TheLineSpansThePlotAtEverySize) {
    test::TempDir dir;
    test::write_tones_wav(dir.file("t.wav"), 8000, 0.5, {{1234.5, 0.5}});
    for (const char* size : {"2", "4", "1024"}) {
        for (const bool log : {false, true}) {
            SCOPED_TRACE(std::string("-n ") + size + (log ? " --log-frequency" : ""));
            std::vector<std::string> args = {
                "spectrum", "t.wav",    "-n",    size,    "--y-range", "-200:10",
                "--png",    "plot.png", "--csv", "s.csv", "--images",  ZADADOR_TEST_DSP_DIR};
            if (log) {
                args.push_back("--log-frequency");
            }
            const auto r = test::run_program(ZADADOR_CLI_PATH, dir.path(), args);
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            const GreyImage img = read_grey_png(dir.file("plot.png"));
            ASSERT_EQ(img.width, 900);
            ASSERT_EQ(img.height, 480);
            // The line runs from the first bin drawn to the last, so it
            // reaches into nearly every column of the plot area.
            EXPECT_GT(dark_columns(img), (900 - 66 - 14) * 9 / 10);
        }
    }
}

}  // namespace
}  // namespace zt
