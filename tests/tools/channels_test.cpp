// The program's input as it is: several channels reported one by one (or
// one picked, or their mean when asked), samples that are not numbers
// refused, headerless PCM, and intervals of frames by their centres.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <regex>

#include "audio_input.h"
#include "errors.h"
#include "fixtures.h"

namespace zt {
namespace {

using test::Outcome;

// Every number under key, in the order of the text.
std::vector<double> numbers(const std::string& text, const std::string& key) {
    std::vector<double> out;
    // The closing quote and colon are part of the pattern, so "channel" does not match
    // "channel_count", nor "dbfs" "overall_dbfs". Values that are strings, lists or null are
    // passed over. The key goes in unescaped, so it must hold no regex characters.
    const std::regex re("\"" + key + "\": (-?[0-9.eE+-]+)");
    // The iterator keeps a pointer to re, which is why the regex is a named object that outlives
    // the loop.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it) {
        out.push_back(std::stod((*it)[1].str()));
    }
    return out;
}

constexpr double kRate = 8000;

// Left 1000 Hz at amplitude 0.5 (-6.02 dBFS), right 3000 Hz at 0.25
// (-12.04 dBFS): both on bin centres at N = 256 and 1024.
std::vector<float> stereo(double seconds = 1.0) {
    std::vector<float> out;
    // Samples are interleaved, left then right, so one second is 8000 frames and 16000 floats.
    for (int i = 0; i < static_cast<int>(kRate * seconds); ++i) {
        out.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * i / kRate)));
        out.push_back(static_cast<float>(0.25 * std::sin(2 * M_PI * 3000 * i / kRate)));
    }
    return out;
}

// The fixture is built anew for each test. Arguments name files relative to the temporary
// directory, and file() gives the full path of the same files to the test itself.
class Channels : public ::testing::Test {
  protected:
    void SetUp() override { test::write_wav(file("st.wav"), kRate, 2, stereo()); }

    // The common options go after the caller's, so the subcommand stays first. args is a copy, so
    // a table of cases can be run again unchanged. The tests expect errors and notes on stderr in
    // spite of -q.
    Outcome zadador(std::vector<std::string> args, const test::Stdin& in = {}) {
        args.insert(args.end(), {"-q", "--images", ZADADOR_TEST_DSP_DIR});
        return test::run_program(ZADADOR_CLI_PATH, dir.path(), args, {}, in);
    }
    std::string file(const std::string& name) const { return dir.file(name); }
    bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

    test::TempDir dir;
};

TEST_F(Channels, EachChannelIsReportedAtItsOwnLevel) {
    struct Case {
        std::vector<std::string> args;
        const char* key;  // the level per channel: one number per channel
    } cases[] = {
        {{"peak", "st.wav", "--json"}, "overall_dbfs"},
        {{"bands", "st.wav", "--json"}, "overall_dbfs"},
    };
    for (const auto& c : cases) {
        const Outcome r = zadador(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        // The braces make a list of one element, the number 2; parentheses would make two zeros.
        EXPECT_EQ(numbers(r.out, "channel_count"), std::vector<double>{2}) << r.out;
        // The extra parentheses keep the macro from splitting the braced list at its comma.
        EXPECT_EQ(numbers(r.out, "channel"), (std::vector<double>{1, 2})) << r.out;
        const auto levels = numbers(r.out, c.key);
        // An ASSERT, not an EXPECT: with fewer than two levels the lines below would read past the
        // end of the vector.
        ASSERT_EQ(levels.size(), 2u) << r.out;
        EXPECT_NEAR(levels[0], -6.02, 0.05) << c.args[0];
        EXPECT_NEAR(levels[1], -12.04, 0.05) << c.args[0];
    }
    const Outcome peak = zadador({"peak", "st.wav", "--json"});
    const auto hz = numbers(peak.out, "frequency_hz");
    ASSERT_EQ(hz.size(), 2u) << peak.out;
    EXPECT_NEAR(hz[0], 1000.0, 1.0);
    EXPECT_NEAR(hz[1], 3000.0, 1.0);
}

TEST_F(Channels, SpectrumCsvAndJsonHoldEveryChannel) {
    const Outcome r =
        zadador({"spectrum", "st.wav", "-n", "256", "--csv", "s.csv", "--json", "s.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const test::Csv csv = test::parse_csv(test::read_file(file("s.csv")));
    EXPECT_EQ(csv.header, "channel,frequency_hz,power_dbfs");
    // N = 256 gives 256 / 2 + 1 = 129 bins a channel, and the channels follow one another: 258
    // rows, with channel 2 from row 129 on.
    ASSERT_EQ(csv.rows.size(), 2u * 129);
    // Row (channel, bin): the tone of each channel at its bin, at its level.
    EXPECT_EQ(csv.rows[32][0], 1);
    // Bins are 8000 / 256 = 31.25 Hz apart, so 1000 Hz is bin 32 and 3000 Hz is bin 96.
    EXPECT_NEAR(csv.rows[32][1], 1000.0, 1e-9);
    EXPECT_NEAR(csv.rows[32][2], -6.02, 0.05);
    EXPECT_EQ(csv.rows[129 + 96][0], 2);
    EXPECT_NEAR(csv.rows[129 + 96][2], -12.04, 0.05);
    EXPECT_LT(csv.rows[129 + 32][2], -60.0);  // no left tone in the right channel
    const std::string json = test::read_file(file("s.json"));
    EXPECT_EQ(numbers(json, "channel"), (std::vector<double>{1, 2}));
    // One frame count per channel, even though both channels have the same number of frames.
    EXPECT_EQ(numbers(json, "frames").size(), 2u) << json;
}

TEST_F(Channels, SpectrogramStacksChannelsInTheNpyAndCsv) {
    const Outcome r = zadador({"spectrogram", "st.wav", "-n", "256", "--hop", "256", "--npy",
                               "s.npy", "--csv", "s.csv", "--png", "s.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string npy = test::read_file(file("s.npy"));
    // With the hop equal to N the frames abut: 7744 / 256 = 30 whole hops after the first, so 31
    // frames. The last 64 samples fill no frame and are left out.
    const std::size_t frames = (8000 - 256) / 256 + 1, bins = 129;
    // The axes are channel, frame, bin. The array is searched for in the header text, so the
    // spacing must match exactly.
    EXPECT_NE(npy.find("'shape': (2, " + std::to_string(frames) + ", 129)"), std::string::npos)
        << npy.substr(0, 128);
    // The header takes 128 bytes and each value is a 4-byte float: 128 + 2 * 31 * 129 * 4 = 32120
    // bytes.
    ASSERT_EQ(npy.size(), 128 + 2 * frames * bins * 4);
    // Reads one value in row-major order: value(1, 0, 96) is element (1 * 31 + 0) * 129 + 96 =
    // 4095, at byte 16508. memcpy is used because the bytes of a string may not be read through a
    // float pointer.
    const auto value = [&](std::size_t c, std::size_t f, std::size_t k) {
        float v;
        std::memcpy(&v, npy.data() + 128 + ((c * frames + f) * bins + k) * 4, 4);
        return v;
    };
    // The last frame is checked as well as the first because a wrong frame or channel stride
    // leaves frame 0 of channel 1 right and shows only further on.
    for (std::size_t f : {std::size_t{0}, frames - 1}) {
        EXPECT_NEAR(value(0, f, 32), -6.02, 0.05) << f;
        EXPECT_NEAR(value(1, f, 96), -12.04, 0.05) << f;
        EXPECT_LT(value(1, f, 32), -60.0) << f;
    }
    const test::Csv csv = test::parse_csv(test::read_file(file("s.csv")));
    EXPECT_EQ(csv.header, "channel,time_s,frequency_hz,power_dbfs");
    EXPECT_EQ(csv.rows.size(), 2 * frames * bins);
    EXPECT_TRUE(exists("s.png"));
}

TEST_F(Channels, PickOrMixGiveTheMonoShape) {
    // In the mean the left tone falls to 0.25 (-12.04 dBFS) and the right to 0.125 (-18.06 dBFS),
    // so the strongest line is still the one at 1000 Hz.
    struct Case {
        std::vector<std::string> pick;
        double hz, dbfs;
    } cases[] = {
        {{"--channel", "1"}, 1000.0, -6.02},
        {{"--channel", "2"}, 3000.0, -12.04},
        // The mean of both: each tone at half its amplitude.
        {{"--mix"}, 1000.0, -12.04},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"peak", "st.wav", "--json"};
        args.insert(args.end(), c.pick.begin(), c.pick.end());
        const Outcome r = zadador(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // Searched without quotes, so that neither "channel" nor "channel_count" may appear: a
        // single picked or mixed channel is reported just as a mono file is.
        EXPECT_EQ(r.out.find("channel"), std::string::npos) << r.out;
        ASSERT_EQ(numbers(r.out, "frequency_hz").size(), 1u) << r.out;
        EXPECT_NEAR(numbers(r.out, "frequency_hz")[0], c.hz, 1.0) << c.pick[0];
        EXPECT_NEAR(numbers(r.out, "dbfs")[0], c.dbfs, 0.05) << c.pick[0];
    }
    // No output is named here, so the CSV gets its default name, made from the input's stem and
    // the subcommand.
    const Outcome csv = zadador({"spectrum", "st.wav", "--channel", "2", "--no-png"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(test::parse_csv(test::read_file(file("st-spectrum.csv"))).header,
              "frequency_hz,power_dbfs");
}

TEST_F(Channels, ChannelsOutsideTheFileAreRefused) {
    // Channels count from 1. 0 is wrong for whatever input, while 3 can be refused only once the
    // file is known to have two channels; both must end as usage errors, status 2.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"peak", "st.wav", "--channel", "0"}, "--channel"},
        {{"peak", "st.wav", "--channel", "3"}, "--channel 3 does not exist"},
        {{"bands", "st.wav", "--channel", "1", "--mix"}, "--mix"},
    };
    for (const auto& c : cases) {
        const Outcome r = zadador(c.args);
        // args[3] is the channel number in each case; a new case needs at least four arguments for
        // this index to hold.
        EXPECT_EQ(r.status, 2) << c.args[3];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST_F(Channels, MonoOutputsKeepTheirShape) {
    test::write_wav(file("m.wav"), kRate, 1, test::tones(kRate, 1.0, {{1000, 0.5}}));
    const Outcome r = zadador(
        {"spectrum", "m.wav", "-n", "256", "--json", "m.json", "--csv", "m.csv", "--no-png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::parse_csv(test::read_file(file("m.csv"))).header, "frequency_hz,power_dbfs");
    const std::string json = test::read_file(file("m.json"));
    // Scripts that read mono output depend on this: no channel key in the JSON, no channel column
    // in the CSV, and two axes rather than three in the NPY.
    EXPECT_EQ(json.find("channel"), std::string::npos) << json;
    EXPECT_EQ(numbers(json, "frames").size(), 1u);
    const Outcome s = zadador(
        {"spectrogram", "m.wav", "-n", "256", "--hop", "256", "--npy", "m.npy", "--no-png"});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_NE(test::read_file(file("m.npy")).find("'shape': (31, 129)"), std::string::npos);
}

// ---- samples that are not numbers -------------------------------------------

TEST_F(Channels, NonFiniteSamplesAreAnErrorNamingThem) {
    // The file must hold float samples for this, since integer PCM has no way to store NaN or
    // infinity.
    struct Case {
        float value;
        const char* name;
    } cases[] = {{NAN, "NaN"}, {INFINITY, "+infinity"}, {-INFINITY, "-infinity"}};
    for (const auto& c : cases) {
        std::vector<float> s = stereo();
        // Frame 4000 starts at float 8000 of the interleaved data, and the one after it belongs to
        // channel 2.
        s[2 * 4000 + 1] = c.value;  // sample 4000 (0.5 s) of channel 2
        test::write_wav(file("bad.wav"), kRate, 2, s);
        const Outcome r = zadador({"bands", "bad.wav"});
        // Status 1 is for input that cannot be analysed; 2 is kept for wrong options.
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find("sample 4000 (0.500000 s) of channel 2 is " + std::string(c.name)),
                  std::string::npos)
            << r.err;
        // Not analysed, not an error; zeroed on request, and said.
        EXPECT_EQ(zadador({"bands", "bad.wav", "--channel", "1"}).status, 0) << c.name;
        const Outcome zeroed = zadador({"peak", "bad.wav", "--zero-non-finite", "--json"});
        EXPECT_EQ(zeroed.status, 0) << zeroed.err;
        EXPECT_NE(zeroed.err.find("1 sample not finite (NaN or infinite), read as 0"),
                  std::string::npos)
            << zeroed.err;
        // Element 1 is channel 2. One zeroed sample among 8000 moves its level by far less than
        // the tolerance. at() throws when the number is missing, which fails the test instead of
        // reading past the end.
        EXPECT_NEAR(numbers(zeroed.out, "overall_dbfs").at(1), -12.04, 0.05);
    }
}

// ---- headerless PCM ------------------------------------------------------------

// 1000 Hz at amplitude 0.5, one second, as bytes of a raw format.
std::string raw_tone(const std::string& format) {
    std::string out;
    // The length is tested first because size() is unsigned: for a name of one character size() -
    // 2 would wrap round and substr would throw.
    const bool big = format.size() > 2 && format.substr(format.size() - 2) == "be";
    // Writes the low bytes of bits in the format's order. For 0x1234 in two bytes, big-endian
    // shifts by 8 then 0 and gives 12 34; little-endian shifts by 0 then 8 and gives 34 12.
    const auto put = [&](std::uint64_t bits, int bytes) {
        for (int b = 0; b < bytes; ++b) {
            const int shift = 8 * (big ? bytes - 1 - b : b);
            out += static_cast<char>((bits >> shift) & 0xff);
        }
    };
    for (int i = 0; i < static_cast<int>(kRate); ++i) {
        const double v = 0.5 * std::sin(2 * M_PI * 1000 * i / kRate);
        if (format == "u8") {
            // Unsigned 8-bit samples rest at 128, so a peak of 0.5 is 128 + 63.5, rounded to 192.
            put(static_cast<std::uint64_t>(std::lround(128 + 127 * v)), 1);
        } else if (format.rfind("s16", 0) == 0) {
            // The cast to unsigned wraps modulo 65536, which is the two's complement pattern: -0.5
            // gives -16384, written as 0xC000.
            put(static_cast<std::uint16_t>(std::lround(32767 * v)), 2);
        } else if (format.rfind("s24", 0) == 0) {
            // The mask cuts the sign extension down to 24 bits: -0.5 gives -4194304, which becomes
            // 0xC00000.
            put(static_cast<std::uint32_t>(std::lround(8388607 * v)) & 0xffffff, 3);
        } else if (format.rfind("f32", 0) == 0) {
            const float f = static_cast<float>(v);
            std::uint32_t bits;
            std::memcpy(&bits, &f, 4);
            put(bits, 4);
        } else {
            // Any name not matched above ends here and is written as an 8-byte double.
            std::uint64_t bits;
            std::memcpy(&bits, &v, 8);
            put(bits, 8);
        }
    }
    return out;
}

TEST_F(Channels, RawPcmIsReadInTheFormatGiven) {
    for (const char* format : {"u8", "s16le", "s16be", "s24le", "f32be", "f64le"}) {
        const std::string bytes = raw_tone(format);
        test::write_file(file("t.raw"), bytes);
        const std::string spec = "8000:" + std::string(format) + ":1";
        // Both ways in must agree: a named file and a pipe, whose length is not known beforehand.
        for (const bool piped : {false, true}) {
            const Outcome r =
                piped ? zadador({"peak", "-", "--hop", "512", "--raw", spec, "--json"},
                                {test::Stdin::Kind::pipe, bytes})
                      : zadador({"peak", "t.raw", "--hop", "512", "--raw", spec, "--json"});
            ASSERT_EQ(r.status, 0) << format << " " << r.err;
            EXPECT_NEAR(numbers(r.out, "frequency_hz").at(0), 1000.0, 1.0) << format;
            EXPECT_NEAR(numbers(r.out, "dbfs").at(0), -6.02, 0.1) << format;
            // Frames of 1024 at hop 512 in 8000 samples: (8000 - 1024) / 512 = 13 whole hops, plus
            // the first, is 14. A wrong sample width would change this count.
            EXPECT_EQ(numbers(r.out, "frames").at(0), 14) << format;
            if (piped) {
                EXPECT_NE(r.err.find("headerless PCM, read to the end of input: 8000 frames"),
                          std::string::npos)
                    << r.err;
            }
        }
    }
}

TEST_F(Channels, BadRawSpecsAreUsageErrors) {
    // The data itself is good, so the spec is the only reason for a refusal.
    test::write_file(file("t.raw"), raw_tone("s16le"));
    struct Case {
        const char* spec;
        const char* message;
    } cases[] = {
        {"8000:s16le", "is not RATE:FORMAT:CHANNELS"},
        {"8000:s16le:1:2", "is not RATE:FORMAT:CHANNELS"},
        {"8000:s12le:1", "FORMAT is one of u8, s8, s16le"},
        {"0:s16le:1", "the rate must be"},
        {"8k:s16le:1", "the rate must be"},
        {"8000:s16le:0", "the channels must be"},
        {"8000:s16le:-1", "the channels must be"},
    };
    for (const auto& c : cases) {
        const Outcome r = zadador({"peak", "t.raw", "--raw", c.spec});
        EXPECT_EQ(r.status, 2) << c.spec;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.spec << ": " << r.err;
    }
}

// ---- intervals -------------------------------------------------------------------

// 1000 Hz for the first second, 3000 Hz for the second, at 8 kHz.
class Intervals : public Channels {
  protected:
    // This replaces the base class's SetUp, so st.wav does not exist in these tests. ab.wav holds
    // 16000 samples, with the tone changing at sample 8000.
    void SetUp() override {
        std::vector<float> s = test::tones(kRate, 1.0, {{1000, 0.5}});
        const std::vector<float> later = test::tones(kRate, 1.0, {{3000, 0.5}});
        s.insert(s.end(), later.begin(), later.end());
        test::write_wav(file("ab.wav"), kRate, 1, s);
    }
};

TEST_F(Intervals, HoldTheFramesWhoseCentreLiesInThem) {
    // N 1024, hop 512: frame i is centred at (512 i + 512) / 8000 s; the
    // file holds frames 0..29. [1, 2) s holds centres 8000..15999:
    // frames 15..30, of which 15..29 exist.
    struct Case {
        const char* start;
        const char* duration;
        double frames;
        double hz;
    } cases[] = {
        {"0", "1", 15, 1000},       // frames 0..14
        {"1", "1", 15, 3000},       // frames 15..29
        {"1.05", "0.5", 8, 3000},   // centres 8400..12399: frames 16..23
        {"0.128", "0.1", 2, 1000},  // centres 1024..1823: frames 1 (at 1024 exactly), 2
    };
    for (const auto& c : cases) {
        const Outcome r = zadador({"peak", "ab.wav", "--hop", "512", "--json", "--start", c.start,
                                   "--duration", c.duration});
        ASSERT_EQ(r.status, 0) << c.start << " " << r.err;
        EXPECT_EQ(numbers(r.out, "frames").at(0), c.frames) << c.start;
        // Frames near the change hold some of both tones: frame 14 spans samples 7168..8191, the
        // last 192 of them at 3000 Hz. The interval's own tone is still the strongest line.
        EXPECT_NEAR(numbers(r.out, "frequency_hz").at(0), c.hz, 1.0) << c.start;
    }
    // Back-to-back intervals share no frame and miss none.
    const Outcome whole = zadador({"bands", "ab.wav", "--json"});
    // Without --start the interval begins at 0, and without --duration it runs to the end. The end
    // is exclusive, so a frame centred exactly at 0.7 s would count in the second run only.
    const Outcome first = zadador({"bands", "ab.wav", "--json", "--duration", "0.7"});
    const Outcome rest = zadador({"bands", "ab.wav", "--json", "--start", "0.7"});
    EXPECT_EQ(numbers(first.out, "frames").at(0) + numbers(rest.out, "frames").at(0),
              numbers(whole.out, "frames").at(0));
}

TEST_F(Intervals, ArePassedOverAlikeInFilesAndStreams) {
    // A file by name seeks to the interval (WAV, FLAC); a pipe reads
    // through to it. Each holds the same frames: the 3 kHz tone alone.
    std::vector<float> s = test::tones(kRate, 1.0, {{1000, 0.5}});
    const std::vector<float> later = test::tones(kRate, 1.0, {{3000, 0.5}});
    s.insert(s.end(), later.begin(), later.end());
    test::write_sound(file("ab.flac"), kRate, 1, s, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    // Frames 16..23, as in the table above. Frame 16 begins at sample 8192, after the tone has
    // changed at 8000, so no 1000 Hz is in them and the overall level is that of one tone.
    const std::vector<std::string> interval = {"--json", "--start", "1.05", "--duration", "0.5"};
    const auto run = [&](const std::string& input, const test::Stdin& in) {
        std::vector<std::string> args = {"peak", input, "--hop", "512"};
        args.insert(args.end(), interval.begin(), interval.end());
        const Outcome r = zadador(args, in);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a lambda that returns one.
        EXPECT_EQ(r.status, 0) << input << ": " << r.err;
        return r.out;
    };
    for (const std::string& out :
         {run("ab.wav", {}), run("ab.flac", {}),
          run("-", {test::Stdin::Kind::pipe, test::read_file(file("ab.wav"))})}) {
        EXPECT_EQ(numbers(out, "frames").at(0), 8) << out;
        EXPECT_NEAR(numbers(out, "frequency_hz").at(0), 3000.0, 1.0) << out;
        EXPECT_NEAR(numbers(out, "overall_dbfs").at(0), -6.02, 0.05) << out;
    }
}

TEST_F(Intervals, SpectrogramTimesAreTheFilesOwn) {
    const Outcome r = zadador({"spectrogram", "ab.wav", "--no-png", "--csv", "s.csv", "--start",
                               "1", "--duration", "0.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    const test::Csv csv = test::parse_csv(test::read_file(file("s.csv")));
    ASSERT_FALSE(csv.rows.empty());
    // N 512, hop 128: frame i is centred at 128 i + 256 samples; the first
    // at or after 1 s is frame 61 (8064; frame 60 is at 7936).
    EXPECT_NEAR(csv.rows.front()[0], 8064.0 / 8000, 1e-6);
    // The end is exclusive, and one more hop of 128 samples would reach it. The last frame here is
    // 91, centred at 11904 samples or 1.488 s; frame 92 would be at 1.504 s.
    EXPECT_LT(csv.rows.back()[0], 1.5);
    EXPECT_GE(csv.rows.back()[0], 1.5 - 128.0 / 8000);
}

TEST_F(Intervals, EmptyOrBadIntervalsAreRefused) {
    // Status 1 means that the options are well formed but select no frame of this file; 2 means
    // that the value itself is refused. NaN has its own case because ordered comparisons with it
    // are false, so a check such as "less than 0" does not catch it.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"--start", "5"}, 1, "no frame's centre lies in [5, end) s"},
        {{"--start", "0.1", "--duration", "0.01"}, 1, "no frame's centre lies in [0.1, 0.11) s"},
        {{"--duration", "0"}, 2, "--duration"},
        {{"--start", "-1"}, 2, "--start"},
        {{"--start", "nan"}, 2, "--start"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"bands", "ab.wav"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = zadador(args);
        EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// ---- smaller points ------------------------------------------------------------

TEST_F(Channels, HopZeroIsRefusedAndJsonAloneWritesNoFiles) {
    const Outcome hop = zadador({"peak", "st.wav", "--hop", "0"});
    EXPECT_EQ(hop.status, 2);
    EXPECT_NE(hop.err.find("--hop"), std::string::npos) << hop.err;
    EXPECT_NE(zadador({"peak", "--help"}).out.find("from 1 to 64"), std::string::npos);

    // Asking for any output by name turns off the default ones; only the outputs named are
    // written.
    const Outcome json = zadador({"spectrum", "st.wav", "--json", "s.json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(exists("s.json"));
    EXPECT_FALSE(exists("st-spectrum.png"));
    EXPECT_FALSE(exists("st-spectrum.csv"));
    const Outcome both = zadador({"spectrum", "st.wav", "--json", "s.json", "--png", "p.png"});
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_TRUE(exists("p.png"));
    EXPECT_FALSE(exists("st-spectrum.csv"));
}

// ---- the reader itself -----------------------------------------------------------

TEST(FrameReaderChannels, FramesOfEachChannelAreItsOwnSamples) {
    test::TempDir dir;
    // Three channels: channel c holds (c + 1) * 1000 + i at sample i.
    std::vector<float> s;
    for (int i = 0; i < 3000; ++i) {
        for (int c = 0; c < 3; ++c) {
            // At one sample index the channels differ by 1000, so a mixed-up channel or a shifted
            // start changes the value. Dividing by 65536, a power of two, is exact in float, and
            // the largest value, 5999, stays well below full scale.
            s.push_back(static_cast<float>((c + 1) * 1000 + i) / 65536.0f);
        }
    }
    test::write_wav(dir.file("three.wav"), kRate, 3, s);
    AudioInput in(dir.file("three.wav"));
    ASSERT_EQ(in.outputs(), 3);
    // The interval is given as start and duration. Frame i is centred at 100 i + 128: frame 7 at
    // 828 is the first from 800 on, and frame 14 at 1528 the last before 1600.
    FrameReader reader(in, 256, 100, {0.1, 0.1});  // centres 800..1599: frames 7..14
    EXPECT_EQ(reader.expected(), 8);
    std::vector<std::vector<float>> frames;
    long long count = 0;
    while (reader.next(frames)) {
        ASSERT_EQ(frames.size(), 3u);
        // Frame 7 begins at sample 700, so the first frame of channel 2 must run from 2700 to
        // 2955. Checking both ends also proves the length of 256.
        const long long start = (7 + count) * 100;
        for (int c = 0; c < 3; ++c) {
            EXPECT_FLOAT_EQ(frames[c][0] * 65536.0f, static_cast<float>((c + 1) * 1000 + start));
            EXPECT_FLOAT_EQ(frames[c][255] * 65536.0f,
                            static_cast<float>((c + 1) * 1000 + start + 255));
        }
        ++count;
    }
    // Without this a reader that gave no frames would pass, as the loop body would never run.
    EXPECT_EQ(count, 8);
    // The index counts from the start of the file, not of the interval.
    EXPECT_EQ(reader.first_index(), 7);
}

}  // namespace
}  // namespace zt
