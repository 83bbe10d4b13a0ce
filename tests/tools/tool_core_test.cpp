// The program's board-independent parts: filter tables, band and bin
// arithmetic, windows, sound-file framing, PNG reading and plot ticks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <sstream>

#include "audio_input.h"
#include "errors.h"
#include "filter_table.h"
#include "fixtures.h"
#include "image_io.h"
#include "npy_writer.h"
#include "output.h"
#include "output_files.h"
#include "plot.h"
#include "spectral.h"

namespace zt {
namespace {

using test::TempDir;

// ---- Filter tables -------------------------------------------------------

struct FilterCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    const char* text;
    // The transform size. A full table has n / 2 + 1 gains: size 4 needs 3, size 8 needs 5.
    int n;
    // In Hz. Bin k lies at k * rate / n, the point at which frequency and gain pairs are
    // interpolated.
    double rate;
    std::vector<float> expected;  // empty: an error is expected
    const char* error = "";       // part of the message
};

class FilterTable : public ::testing::TestWithParam<FilterCase> {};

// An empty expected list selects the error branch, so a case that parses must expect at least one
// gain.
TEST_P(FilterTable, ParsesOrNamesTheLine) {
    const FilterCase& c = GetParam();
    std::istringstream in(c.text);
    if (c.expected.empty()) {
        try {
            parse_filter_table(in, "f.txt", c.n, c.rate);
            FAIL() << "no error";
        } catch (const ToolError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        // The parse below would throw again and end an error case with an uncaught exception.
        return;
    }
    const auto table = parse_filter_table(in, "f.txt", c.n, c.rate);
    // Stops here on a mismatch, because the loop indexes expected by the table's size.
    ASSERT_EQ(table.size(), c.expected.size());
    for (std::size_t k = 0; k < table.size(); ++k) {
        EXPECT_NEAR(table[k], c.expected[k], 1e-6) << "bin " << k;
    }
}

// An error in one line carries its number, counted from 1, as "f.txt:4:" where a fourth gain turns
// up. An error known only once the input has ended, such as 2 gains for 3 bins, names the file
// alone. In the pairs case 2 Hz lies halfway between 1 Hz (gain 0) and 3 Hz (gain 1), hence 0.5 in
// bin 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterTable,
    ::testing::Values(
        FilterCase{"one_per_bin", "1\n0.5\n0\n", 4, 8.0, {1.0f, 0.5f, 0.0f}},
        FilterCase{"comments_commas_header",
                   "gain # per bin\n# x\n2,\n 3 \n\n4\n",
                   4,
                   8.0,
                   {2.0f, 3.0f, 4.0f}},
        // Bins at 0, 1, 2, 3, 4 Hz; held flat outside 1..3 Hz.
        FilterCase{"pairs_interpolated",
                   "frequency_hz,gain\n1,0\n3 1\n",
                   8,
                   8.0,
                   {0.0f, 0.0f, 0.5f, 1.0f, 1.0f}},
        FilterCase{"too_few", "1\n1\n", 4, 8.0, {}, "f.txt: 2 gains, but size 4 needs 3"},
        FilterCase{"too_many", "1\n1\n1\n1\n", 4, 8.0, {}, "f.txt:4: more than 3 gains"},
        FilterCase{"negative", "1\n-1\n1\n", 4, 8.0, {}, "f.txt:2: gain is negative"},
        FilterCase{"beyond_float", "1\n7e40\n1\n", 4, 8.0, {}, "f.txt:2: gain is beyond"},
        FilterCase{"not_increasing", "1 1\n1 2\n", 4, 8.0, {}, "f.txt:2: frequencies"},
        FilterCase{"mixed", "1 1\n2\n", 4, 8.0, {}, "f.txt:2: mixes"},
        FilterCase{"garbage", "1\nabc\n1\n", 4, 8.0, {}, "f.txt:2: expected"},
        FilterCase{"not_finite", "1\nnan\n1\n", 4, 8.0, {}, "f.txt:2:"},
        FilterCase{"empty", "# nothing\n", 4, 8.0, {}, "f.txt: no filter values"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Bands, bins, lags ---------------------------------------------------

TEST(BandBins, RoundToNearestBinAndClampToNyquist) {
    struct Case {
        double lo, hi, rate;
        // Both ends are inclusive, so one bin has from equal to to, and the empty range 0 to -1
        // gives to - from + 1 = 0.
        int n, from, to;
    } cases[] = {
        {900, 1100, 8000, 256, 29, 35},    // 28.8 -> 29, 35.2 -> 35
        {0, 4000, 8000, 256, 0, 128},      // the whole range
        {3000, 9000, 8000, 256, 96, 128},  // upper edge beyond Nyquist
        {1000, 1000, 8000, 256, 32, 32},   // one bin
        {4100, 5000, 8000, 256, 0, -1},    // wholly above Nyquist: empty
        {1100, 900, 8000, 256, 0, -1},     // reversed: empty
    };
    for (const auto& c : cases) {
        // A bin is 8000 / 256 = 31.25 Hz wide. The edge at 9000 Hz would be bin 288 and is clamped
        // to 128, whereas a lower edge at 4100 Hz (bin 131.2) leaves nothing to clamp to.
        const BinRange r = band_bins(c.lo, c.hi, c.rate, c.n);
        EXPECT_EQ(r.from, c.from) << c.lo << ":" << c.hi;
        EXPECT_EQ(r.to, c.to) << c.lo << ":" << c.hi;
    }
}

// Equal edges are accepted, as is zero. The refused texts cover a missing half, reversed edges, a
// negative edge, a third field and a number too large for a double (1e999).
TEST(ParseBand, AcceptsOnlyOrderedNonNegativePairs) {
    EXPECT_TRUE(parse_band("100:200"));
    EXPECT_TRUE(parse_band("0:0"));
    EXPECT_DOUBLE_EQ(parse_band("62.5:125")->lo_hz, 62.5);
    for (const char* bad :
         {"", "100", "100:", ":200", "200:100", "-5:10", "a:b", "1:2:3", "1e999:2"}) {
        EXPECT_FALSE(parse_band(bad)) << bad;
    }
}

// In a circular result of n lags, index k and k - n are the same lag. Indexes up to and including
// n / 2 stay as they are; above that n is subtracted: 129 - 256 = -127.
TEST(SignedLag, WrapsTheUpperHalfToNegative) {
    EXPECT_EQ(signed_lag(0, 256), 0);
    EXPECT_EQ(signed_lag(19, 256), 19);
    EXPECT_EQ(signed_lag(128, 256), 128);
    EXPECT_EQ(signed_lag(129, 256), -127);
    EXPECT_EQ(signed_lag(255, 256), -1);
}

TEST(PowerOfTwo, Bounds) {
    // Zero passes the common bit test v & (v - 1) == 0, so it has to be ruled out separately.
    EXPECT_FALSE(is_power_of_two(0));
    EXPECT_FALSE(is_power_of_two(-4));
    EXPECT_FALSE(is_power_of_two(1000));
    EXPECT_TRUE(is_power_of_two(1024));
    EXPECT_EQ(next_power_of_two(200), 256);
    EXPECT_EQ(next_power_of_two(256), 256);
    // The next power would be 2^31, which a 32-bit int cannot hold; 0 reports that there is none.
    EXPECT_EQ(next_power_of_two((1LL << 30) + 1), 0);
}

// ---- Windows and levels --------------------------------------------------

TEST(Windows, PeriodicSymmetricWithKnownEnergy) {
    const std::size_t n = 64;
    for (WindowKind kind :
         {WindowKind::hann, WindowKind::hamming, WindowKind::blackman, WindowKind::rect}) {
        const auto w = make_window(kind, n);
        ASSERT_EQ(w.size(), n);
        // A periodic window mirrors about n / 2, so w[k] pairs with w[n - k]. Index 0 is left out:
        // its partner w[n] would be the first value of the next period.
        for (std::size_t k = 1; k < n; ++k) {
            EXPECT_NEAR(w[k], w[n - k], 1e-6) << window_name(kind) << " " << k;
        }
        EXPECT_NEAR(w[n / 2], 1.0, 1e-6) << window_name(kind);
    }
    EXPECT_NEAR(make_window(WindowKind::hann, n)[0], 0.0, 1e-7);
    // The energy is the sum of the squared values. For a periodic Hann window that is 3n / 8, here
    // 24; a plain sum would give n / 2 = 32.
    EXPECT_NEAR(window_energy(make_window(WindowKind::hann, n)), 3.0 * n / 8.0, 1e-4);
    EXPECT_NEAR(window_energy(make_window(WindowKind::rect, n)), n, 1e-9);
}

TEST(BandRms, UndoesTransformGainInBothModes) {
    // A sine of amplitude a, no window: one-sided bin magnitude a*n/2
    // (mode 1) or a/2 (mode 2, forward scaled by 1/n).
    const int n = 1024;
    const double a = 0.5;
    // With these numbers the magnitude is 256 in mode 1 and 0.25 in mode 2, and both must come
    // back as the sine's RMS, 0.5 / sqrt(2) = 0.3536.
    EXPECT_NEAR(band_rms(a * n / 2, n, n, 1), a / std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(band_rms(a / 2, n, n, 2), a / std::sqrt(2.0), 1e-12);
    // The 0 dBFS reference is a full-scale sine, whose RMS is 1 / sqrt(2), not an RMS of 1.
    EXPECT_NEAR(rms_to_dbfs(1.0 / std::sqrt(2.0)), 0.0, 1e-12);
    // Silence is not floored to some low level: callers get an infinity and have to cope with it.
    EXPECT_TRUE(std::isinf(rms_to_dbfs(0.0)));
}

// ---- Sound files ---------------------------------------------------------

TEST(FrameReader, FramesMatchTheCountAndStartHopApart) {
    TempDir dir;
    // Only whole frames count when the signal is at least one frame long. For 1000 samples, 744 /
    // 128 rounds down to 5, plus the first frame makes 6; the last one covers samples 640 to 895,
    // and the remaining 104 samples are in no frame.
    struct Case {
        std::size_t length, n, hop;
        long long frames;
    } cases[] = {
        {1000, 256, 128, 6},  // 1 + (1000 - 256) / 128
        {1024, 256, 256, 4},  // exact fit
        {100, 256, 128, 1},   // shorter than a frame: one frame, the signal centred
        {1000, 256, 600, 2},  // hop longer than the frame skips samples
        // Longer than one read of the file: frames across its chunks.
        {300000, 1024, 1000, 299},
        {300000, 1024, 70000, 5},  // a hop longer than a chunk
    };
    for (const auto& c : cases) {
        // Sample i holds (i + 1) / 65536, so each frame shows where it starts.
        std::vector<float> ramp(c.length);
        for (std::size_t i = 0; i < c.length; ++i) {
            // Counting from 1 keeps the first sample apart from the zero padding. Every i + 1 here
            // is below 2^24 and the divisor is a power of two, so the float is exact.
            ramp[i] = static_cast<float>(i + 1) / 65536.0f;
        }
        const std::string path = dir.file("ramp.wav");
        test::write_wav(path, 8000, 1, ramp);
        AudioInput in(path);
        FrameReader reader(in, c.n, c.hop);
        // The count is available before the first frame is read, and the loop below must then
        // deliver exactly that many.
        EXPECT_EQ(reader.expected(), c.frames);
        // Zeros in front of a centred short signal: for 100 samples in a frame of 256, (256 - 100)
        // / 2 = 78.
        const std::size_t offset = c.length < c.n ? (c.n - c.length) / 2 : 0;
        std::vector<float> frame;
        long long count = 0;
        while (reader.next(frame)) {
            ASSERT_EQ(frame.size(), c.n);
            const std::size_t start = static_cast<std::size_t>(count) * c.hop;
            EXPECT_FLOAT_EQ(frame[offset] * 65536.0f, static_cast<float>(start + 1));
            // The file index of the last real sample in this frame: start + n - 1 for a full
            // frame, 99 for the signal of 100 samples.
            const std::size_t last = std::min(start + c.n, c.length) - 1;
            // Checking the last sample as well as the first catches a frame that goes wrong where
            // it crosses from one chunk of the file to the next. In the short case this is
            // frame[78 + 99].
            EXPECT_FLOAT_EQ(frame[offset + last - start] * 65536.0f, static_cast<float>(last + 1));
            if (c.length < c.n) {
                // The padding is checked next to the signal, at index 77, and at the far end, at
                // index 255.
                EXPECT_EQ(frame[offset - 1], 0.0f);
                EXPECT_EQ(frame[c.n - 1], 0.0f);
                EXPECT_EQ(reader.short_length(), c.length);
            }
            ++count;
        }
        EXPECT_EQ(count, c.frames) << c.length << " " << c.n << " " << c.hop;
    }
}

TEST(AudioInput, MixesOrPicksChannels) {
    TempDir dir;
    const std::string path = dir.file("stereo.wav");
    // Two frames, interleaved as left, right, left, right.
    test::write_wav(path, 8000, 2, {0.5f, -0.1f, 0.5f, -0.1f});
    float v[4];
    AudioInput each(path);
    EXPECT_EQ(each.channels(), 2);
    EXPECT_EQ(each.outputs(), 2);
    // Length and the count that read returns are in frames, not values: the four values make 2.
    EXPECT_EQ(each.length(), 2);
    ASSERT_EQ(each.read(v, 2), 2u);
    // The second frame starts at index 2, after both channels of the first.
    EXPECT_NEAR(v[2], 0.5f, 1e-6);
    EXPECT_NEAR(v[3], -0.1f, 1e-6);
    AudioOptions mix_options;
    mix_options.channels.kind = ChannelChoice::Kind::mix;
    AudioInput mix(path, mix_options);
    EXPECT_EQ(mix.outputs(), 1);
    ASSERT_EQ(mix.read(v, 2), 2u);
    // The mix is the mean of the channels, (0.5 - 0.1) / 2 = 0.2, not their sum.
    EXPECT_NEAR(v[0], 0.2f, 1e-6);
    AudioOptions right_options;
    // Channels are numbered from 1, so 2 is the right one; 0 and 3 below fall just outside the two
    // that exist.
    right_options.channels = {ChannelChoice::Kind::one, 2};
    AudioInput right(path, right_options);
    ASSERT_EQ(right.read(v, 2), 2u);
    EXPECT_NEAR(v[1], -0.1f, 1e-6);
    for (int bad : {0, 3}) {
        AudioOptions o;
        o.channels = {ChannelChoice::Kind::one, bad};
        // A wrong channel is an error of usage, and the constructor reports it before anything is
        // read.
        EXPECT_THROW(AudioInput(path, o), UsageError) << bad;
    }
}

TEST(AudioInput, RefusesWhatIsNotSound) {
    TempDir dir;
    test::write_file(dir.file("text.wav"), "this is not a sound file\n");
    // A RIFF header whose chunk sizes point far beyond the file.
    test::write_file(dir.file("cut.wav"), std::string("RIFF\xff\xff\xff\x7f"
                                                      "WAVEfmt \x10\0\0\0\x01\0\x01\0",
                                                      22));
    struct Case {
        std::string path;
        const char* message;
    } cases[] = {
        {dir.file("missing.wav"), "no such file"},
        {dir.file("text.wav"), "unsupported or damaged sound file"},
        {dir.file("cut.wav"), "unsupported or damaged sound file"},
        {dir.path(), "is a directory"},
    };
    for (const auto& c : cases) {
        try {
            AudioInput in(c.path);
            FAIL() << c.path << " opened";
        } catch (const ToolError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            // Messages must fit on one line, whatever text the cause brought with it.
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        }
    }
}

// ---- PNG -----------------------------------------------------------------

std::uint32_t crc32(const std::string& bytes) {
    // The CRC-32 that PNG chunks carry, worked bit by bit: it starts with all ones, shifts right
    // with the reflected polynomial and is inverted at the end.
    std::uint32_t crc = 0xffffffffu;
    // Unsigned, because a signed char above 0x7f would be sign-extended and spoil the upper bits
    // of crc.
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) {
            // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial
            // is applied only when a 1 is shifted out.
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// PNG stores its numbers with the highest byte first. Each cast keeps the low eight bits of the
// shifted value.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

TEST(GreyPng, RoundTripsThroughTheWriter) {
    TempDir dir;
    // Width and height differ, so swapped axes would show.
    GreyImage img{5, 3, {}};
    for (int i = 0; i < 15; ++i) {
        img.pixels.push_back(static_cast<float>(i) / 14.0f);
    }
    write_grey_png(dir.file("g.png"), img);
    const GreyImage back = read_grey_png(dir.file("g.png"));
    ASSERT_EQ(back.width, 5);
    ASSERT_EQ(back.height, 3);
    for (int i = 0; i < 15; ++i) {
        // Eight bits give 255 steps, so rounding moves a value by at most half a step, 0.5 / 255.
        // For example 1 / 14 is 18.21 steps and comes back as 18 / 255.
        EXPECT_NEAR(back.pixels[i], img.pixels[i], 0.5 / 255.0 + 1e-6) << i;
    }
}

TEST(GreyPng, DamagedOrHugeFilesGiveOneLineErrors) {
    TempDir dir;
    write_grey_png(dir.file("ok.png"), {64, 64, std::vector<float>(64 * 64, 0.5f)});
    const std::string good = test::read_file(dir.file("ok.png"));
    // Half the file still holds the signature, so it is recognised as a PNG and must fail as
    // damaged, not as an unsupported format.
    test::write_file(dir.file("cut.png"), good.substr(0, good.size() / 2));
    test::write_file(dir.file("text.png"), "not an image at all");
    // Signature and an IHDR (valid CRC) announcing 100000 x 10 pixels.
    const std::string ihdr =
        "IHDR" + be32(100000) + be32(10) + std::string("\x08\x00\x00\x00\x00", 5);
    const auto chunk = [](const std::string& type_and_data) {
        // The length field counts the data without the four type bytes, while the CRC covers both.
        // The IHDR text of 17 bytes thus announces 13, and a bare "IDAT" announces 0.
        return be32(static_cast<std::uint32_t>(type_and_data.size() - 4)) + type_and_data +
               be32(crc32(type_and_data));
    };
    // There is no pixel data at all, so the size error has to come from the dimensions in the
    // header. The explicit length 8 takes the signature as raw bytes.
    test::write_file(dir.file("huge.png"), std::string("\x89PNG\r\n\x1a\n", 8) + chunk(ihdr) +
                                               chunk("IDAT") + chunk("IEND"));
    struct Case {
        std::string path;
        const char* message;
    } cases[] = {
        {dir.file("missing.png"), "no such file"},
        {dir.file("text.png"), "unsupported image format"},
        {dir.file("cut.png"), "damaged PNG"},
        {dir.file("huge.png"), "larger than"},
    };
    for (const auto& c : cases) {
        try {
            read_grey_png(c.path);
            FAIL() << c.path << " read";
        } catch (const ToolError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        }
    }
}

// ---- Plots and text output -----------------------------------------------

TEST(NiceTicks, RoundStepsInsideTheRange) {
    // Steps are 1, 2 or 5 times a power of ten. The last argument is a target, not a limit: asking
    // for 5 gives 6 ticks here.
    EXPECT_EQ(nice_ticks(0, 100, 5), (std::vector<double>{0, 20, 40, 60, 80, 100}));
    EXPECT_EQ(nice_ticks(-1, 1, 4), (std::vector<double>{-1, -0.5, 0, 0.5, 1}));
    // Ticks are multiples of the step, not offsets from the lower end: with step 5, the first at
    // or above 3 is 5.
    EXPECT_EQ(nice_ticks(3, 17, 3), (std::vector<double>{5, 10, 15}));
    EXPECT_TRUE(nice_ticks(1, 1, 5).empty());
    EXPECT_TRUE(nice_ticks(0, NAN, 5).empty());
    // A huge range must still end after a few ticks.
    EXPECT_LE(nice_ticks(0, 1e300, 10).size(), 12u);
    // The step decides the decimals: 0.05 needs two, 1000 needs none.
    EXPECT_EQ(tick_label(0.25, 0.05), "0.25");
    EXPECT_EQ(tick_label(4000, 1000), "4000");
}

TEST(Json, NestsAndEscapes) {
    Json j;
    // Inside an array the key is empty and is not written. JSON has no NaN, so NAN becomes null.
    j.begin_object().value("a", 1).value("s", "q\"\\\n").begin_array("v").value("", NAN);
    j.end_array().end_object();
    EXPECT_EQ(j.str(),
              "{\n  \"a\": 1,\n  \"s\": \"q\\\"\\\\\\n\",\n  \"v\": [\n    null\n  ]\n}\n");
}

// ---- outputs written whole ---------------------------------------------------

TEST(OutputFiles, NothingReplacedBeforeCommitAndNoTemporaryLeft) {
    TempDir dir;
    test::write_file(dir.file("a.csv"), "old a\n");
    {
        // The inner scope makes the destructor run before the directory is examined again.
        OutputFiles out;
        out.text(dir.file("a.csv"), "new a\n");
        out.text(dir.file("b.csv"), "new b\n");
        EXPECT_EQ(test::read_file(dir.file("a.csv")), "old a\n");
        EXPECT_FALSE(std::filesystem::exists(dir.file("b.csv")));
        // Destroyed without commit: a run that failed.
    }
    EXPECT_EQ(test::read_file(dir.file("a.csv")), "old a\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("b.csv")));
    // Only a.csv may remain. A temporary file that outlived the destructor would raise the count.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1)
        << "temporary files left behind";
    OutputFiles out;
    out.text(dir.file("a.csv"), "new a\n");
    out.text(dir.file("b.csv"), "new b\n");
    out.commit();
    EXPECT_EQ(test::read_file(dir.file("a.csv")), "new a\n");
    EXPECT_EQ(test::read_file(dir.file("b.csv")), "new b\n");
}

TEST(OutputFiles, AFailedRenameNamesWhatWasAlreadyReplaced) {
    TempDir dir;
    // The directory has to exist before an output in it is staged.
    std::filesystem::create_directory(dir.file("sub"));
    OutputFiles out;
    out.text(dir.file("a.csv"), "a\n");
    out.text(dir.file("sub/b.csv"), "b\n");
    // b's final name becomes a non-empty directory: its rename fails after a's.
    std::filesystem::create_directories(dir.file("sub/b.csv/x"));
    try {
        // Files are renamed in the order they were added, so a.csv is already in place when
        // sub/b.csv fails.
        out.commit();
        FAIL() << "commit succeeded";
    } catch (const ToolError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("sub/b.csv: cannot replace"), std::string::npos) << what;
        // Commit does not roll back, so its message has to tell the user which files are new.
        EXPECT_NE(what.find("already replaced, and not restored: " + dir.file("a.csv")),
                  std::string::npos)
            << what;
    }
    EXPECT_EQ(test::read_file(dir.file("a.csv")), "a\n");
}

TEST(OutputFiles, AWriterErrorNamesTheFinalPath) {
    TempDir dir;
    OutputFiles out;
    try {
        // The writer is handed the temporary path and puts it in its own message. The caller must
        // see the final path in its place, and the exact comparison below leaves no room for a
        // trace of the temporary one.
        out.write(dir.file("p.png"), [](const std::string& temporary) {
            throw ToolError(temporary + ": cannot write PNG (disk full)");
        });
        FAIL() << "no error";
    } catch (const ToolError& e) {
        EXPECT_EQ(std::string(e.what()), dir.file("p.png") + ": cannot write PNG (disk full)");
    }
}

// ---- peaks and standard bands ---------------------------------------------------

TEST(LogParabola, ExactForAGaussianPeak) {
    // Powers exp(-(k - 0.3)^2): log power is a parabola with its vertex at 0.3.
    const auto p = [](double k) { return std::exp(-(k - 0.3) * (k - 0.3)); };
    // The result is the vertex's offset from the middle bin. The logs are -1.69, -0.09 and -0.49,
    // so 0.5 * (-1.69 + 0.49) / (-1.69 + 0.18 - 0.49) = 0.3.
    EXPECT_NEAR(log_parabola(p(-1), p(0), p(1)), 0.3, 1e-12);
    // Three equal powers have no curvature; the peak stays on the middle bin instead of dividing
    // by zero.
    EXPECT_DOUBLE_EQ(log_parabola(1, 1, 1), 0.0);
    // A zero neighbour is floored, not a logarithm of 0.
    EXPECT_DOUBLE_EQ(log_parabola(0, 4, 4), 0.5);
}

TEST(Prominence, HeightAboveTheHigherOfTheTwoBases) {
    //                         0   1   2   3   4   5   6   7   8
    const std::vector<double> db = {0, 10, 4, 8, 2, 20, 5, 9, 1};
    // The first and last points are not peaks here, since each has a higher neighbour.
    EXPECT_EQ(local_maxima(db), (std::vector<int>{1, 3, 5, 7}));
    // From the peak, each side is followed until a higher value or the edge, and its lowest point
    // is that side's base. The higher base counts: 10 - max(0, 2) = 8.
    EXPECT_DOUBLE_EQ(prominence(db, 1), 8.0);   // bases 0 (the edge) and 2 (before 20)
    EXPECT_DOUBLE_EQ(prominence(db, 3), 4.0);   // bases 4 (towards 10) and 2 (towards 20)
    EXPECT_DOUBLE_EQ(prominence(db, 5), 19.0);  // the highest: the lowest points, 0 and 1
    EXPECT_DOUBLE_EQ(prominence(db, 7), 4.0);   // bases 5 and 1
}

TEST(StandardBands, BaseTenCentresEachBinOnce) {
    // At 48 kHz with N = 65536 every octave holds at least two bins; the
    // 16 kHz octave is the last with its centre below 24 kHz, and the bins
    // above its top edge (22.4 kHz) lie outside every band.
    const auto octaves = standard_bands(48000, 65536, 1);
    std::vector<std::string> names;
    for (const auto& b : octaves) {
        names.push_back(b.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"16", "31.5", "63", "125", "250", "500", "1000",
                                               "2000", "4000", "8000", "16000"}));
    // Octave edges lie a factor 10^0.15 = 1.4125 either side of the centre, here at about 708 and
    // 1413 Hz.
    EXPECT_NEAR(octaves[6].lo_hz, 1000 / std::pow(10.0, 0.15), 1e-9);
    EXPECT_NEAR(octaves[6].hi_hz, 1000 * std::pow(10.0, 0.15), 1e-9);
    // The names are rounded, the edges are not: the band called 16000 is centred on 1000 * 10^1.2
    // = 15849 Hz.
    EXPECT_NEAR(octaves.back().hi_hz, 1000 * std::pow(10.0, 1.2 + 0.15), 1e-6);
    for (std::size_t i = 1; i < octaves.size(); ++i) {
        // Each band starts one bin after the previous one ends, so no bin is counted twice or lost
        // between bands.
        EXPECT_EQ(octaves[i].bins.from, octaves[i - 1].bins.to + 1) << names[i];
    }
    // 32768 is the Nyquist bin, N / 2.
    EXPECT_LT(octaves.back().bins.to, 32768);
    const auto thirds = standard_bands(48000, 65536, 3);
    EXPECT_EQ(thirds.front().name, "20");
    EXPECT_EQ(thirds.back().name, "20000");
    // Ten third-octaves make a decade, so 1000 comes 17 bands after 20, since 10^1.7 is about 50.
    EXPECT_EQ(thirds[17].name, "1000");
    EXPECT_EQ(thirds[18].name, "1250");
    // At 8 kHz with N = 64 (125 Hz bins) the low bands hold under two bins
    // and join their upper neighbours.
    const auto coarse = standard_bands(8000, 64, 1);
    ASSERT_FALSE(coarse.empty());
    // By their edges, the 125 Hz octave (89 to 178 Hz) would hold bin 1 alone and the 250 Hz
    // octave (178 to 355 Hz) bin 2 alone.
    EXPECT_TRUE(coarse.front().merged);
    for (const auto& b : coarse) {
        EXPECT_GE(b.bins.count(), 2) << b.name;
    }
}

// ---- .npy files, standard output ----------------------------------------------

TEST(Npy, HeaderKeepsItsSizeForEveryShapeAndRowsFollowIt) {
    // The row counts run from none to the largest long long, 19 digits, and the header must take
    // the same space for all of them. The writer is not told the number of rows when it is opened,
    // so a fixed size lets the count be settled without moving the data.
    for (const auto& [rows, columns] :
         {std::pair<long long, std::size_t>{0, 1}, {59, 257}, {9223372036854775807LL, 1u << 20}}) {
        const std::string h = NpyWriter::header(rows, columns);
        ASSERT_EQ(h.size(), NpyWriter::kHeaderBytes);
        EXPECT_EQ(h.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
        // Bytes 8 and 9 hold the length of the rest of the header, low byte first: 128 - 10 = 118.
        EXPECT_EQ(static_cast<unsigned char>(h[8]) + 256 * static_cast<unsigned char>(h[9]), 118);
        EXPECT_EQ(h.back(), '\n');
        EXPECT_NE(
            h.find("'shape': (" + std::to_string(rows) + ", " + std::to_string(columns) + "), }"),
            std::string::npos)
            << h;
    }
    test::TempDir dir;
    const std::string path = dir.file("m.npy");
    {
        // The scope destroys the writer before the file is read back.
        NpyWriter npy(path, 2, "m.npy");
        const float a[2] = {1.0f, -2.5f}, b[2] = {0.0f, 3.0f};
        npy.row(a);
        npy.row(b);
        npy.row(a);
        npy.finish();
    }
    const std::string bytes = test::read_file(path);
    // The header, then three rows of two 4-byte floats: 128 + 24 = 152 bytes.
    ASSERT_EQ(bytes.size(), 128u + 3 * 2 * 4);
    EXPECT_EQ(bytes.substr(0, 128), NpyWriter::header(3, 2));
    // -2.5f is 0xc0200000, little-endian.
    EXPECT_EQ(bytes.substr(128 + 4, 4), std::string("\x00\x00\x20\xc0", 4));
}

TEST(OutputFiles, TakesOneStandardOutput) {
    OutputFiles out;
    // The name "-" stands for standard output, yet staging it still gives the path of a real file
    // to write to.
    const std::string staged = out.stage("-");
    EXPECT_TRUE(out.to_stdout());
    EXPECT_TRUE(std::filesystem::exists(staged));
    // Two outputs sent to one stream would run into each other, so the second request is refused
    // as a usage error.
    EXPECT_THROW(out.stage("-"), UsageError);
}

}  // namespace
}  // namespace zt
