// The zadador program in pipes: sound files on standard input (streamed or
// held in memory up to --stdin-limit), data outputs on standard output with
// the status lines on standard error, and the spectrogram's data outputs
// (CSV, NumPy .npy).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>

#include "fixtures.h"
#include "synth.h"

namespace zt {
namespace {

using test::Outcome;
using test::Stdin;
using Kind = test::Stdin::Kind;

// Fixture shared by the suites below. GoogleTest builds a new fixture object for each test, so
// each one gets its own folder. The usual path is: two_tones() writes the input there, zadador()
// runs the program in that folder, and the test reads the captured streams and the output files
// back through file(). Program arguments can therefore be bare names such as "tones.wav".
class Pipes : public ::testing::Test {
  protected:
    // The argument list is taken by value because --images and its folder are appended to it,
    // which fixes the board program images for each run made through this helper.
    Outcome zadador(std::vector<std::string> args, const Stdin& in = {}) {
        args.push_back("--images");
        args.push_back(ZADADOR_TEST_DSP_DIR);
        return test::run_program(ZADADOR_CLI_PATH, dir.path(), args, {}, in);
    }
    std::string file(const std::string& name) const { return dir.file(name); }
    // Reads the named file whole and passes its bytes as the pipe's contents, so the file must
    // have been written before this is called.
    Stdin piped(const std::string& name) const { return {Kind::pipe, test::read_file(file(name))}; }

    // 1000 Hz at 0.5 and 2500 Hz at 0.1, 8 kHz, one second: at N = 256 the
    // first tone sits on bin 32, at N = 512 on bin 64.
    std::string two_tones(const std::string& name = "tones.wav",
                          int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
        // At 8 kHz this is 8000 samples. Frames of 256 every 128 give floor((8000 - 256) / 128) +
        // 1 = 61, and frames of 512 every 128 give floor((8000 - 512) / 128) + 1 = 59. The frame
        // counts expected below rest on these numbers, so a change of length or rate here changes
        // them all.
        test::write_sound(file(name), 8000, 1, test::tones(8000, 1.0, {{1000, 0.5}, {2500, 0.1}}),
                          format);
        return file(name);
    }

    test::TempDir dir;
};

using test::Csv;
using test::parse_csv;

// The numbers of the JSON array under key.
std::vector<double> json_array(const std::string& text, const std::string& key) {
    // A text search rather than a JSON parser: it wants the key, a colon, one space and the
    // bracket exactly so. A missing key gives an empty vector, so callers check the size before
    // they index.
    std::vector<double> out;
    const std::size_t at = text.find("\"" + key + "\": [");
    if (at == std::string::npos) {
        return out;
    }
    // The array ends at the first closing bracket, so only flat arrays can be read.
    const std::size_t end = text.find(']', at);
    std::istringstream s(text.substr(text.find('[', at) + 1, end - text.find('[', at) - 1));
    std::string cell;
    while (std::getline(s, cell, ',')) {
        // stod skips the blank after each comma, so "1, 2" gives 1 and 2. A cell that is no
        // number, such as null, throws and so fails the test.
        out.push_back(std::stod(cell));
    }
    return out;
}

// Spectra of the same sound agree: same header and frequencies, powers
// within 1e-5 of each other or 1e-10 of full scale. (The board's float
// rounding differs from run to run in the last bits; in the emptiest bins,
// near -110 dBFS, that shows in the decibels.)
void expect_same_spectrum(const Csv& a, const Csv& b, std::size_t level_column) {
    // The fatal assertions in this helper leave only the helper, not the calling test, so a caller
    // that goes on to index rows needs its own size check.
    EXPECT_EQ(a.header, b.header);
    // Fatal, because the loop indexes b.rows with the row numbers of a.
    ASSERT_EQ(a.rows.size(), b.rows.size());
    for (std::size_t i = 0; i < a.rows.size(); ++i) {
        // The columns before the level are computed from the sizes and the rate, not measured, so
        // they must be equal exactly.
        for (std::size_t c = 0; c < level_column; ++c) {
            ASSERT_EQ(a.rows[i][c], b.rows[i][c]) << "row " << i;
        }
        const double x = a.rows[i][level_column], y = b.rows[i][level_column];
        const double p = std::pow(10.0, x / 10), q = std::pow(10.0, y / 10);
        // Comparing powers rather than decibels makes the tolerance follow the level. At -6.02
        // dBFS the power is 0.25 and about 2.5e-6 is allowed, some 0.00004 dB. At -110 dBFS the
        // power is 1e-11, well under the fixed 1e-10, so two bins that low agree even when their
        // decibels differ by a lot.
        ASSERT_NEAR(p, q, 1e-5 * std::max(p, q) + 1e-10)
            << "row " << i << ": " << x << " and " << y << " dBFS";
    }
}

// The first of several equal maxima wins. An empty vector gives 0, which is not a valid index, so
// callers check the size first.
std::size_t argmax(const std::vector<double>& v) {
    return static_cast<std::size_t>(std::max_element(v.begin(), v.end()) - v.begin());
}

// The parts of a NumPy .npy file (format 1.0) that matter here; ok is false
// when the layout is not one numpy reads as little-endian float32 in C order.
struct Npy {
    // Stays false on each early return of parse_npy, which sets problem instead. The tests assert
    // ok before they use the shape or the values.
    bool ok = false;
    std::string problem;
    long long rows = 0, columns = 0;
    std::vector<float> values;
    // Row-major and without a bounds check: in a 59 x 257 matrix at(30, 64) is values[30 * 257 +
    // 64], element 7774.
    float at(long long r, long long c) const { return values[r * columns + c]; }
};

// Checks the layout from front to back, each step relying on the one before: magic, version,
// header length, header text, data size. The first mismatch ends the parse with a reason in
// problem.
Npy parse_npy(const std::string& bytes) {
    Npy npy;
    // Ten bytes are the magic (6), the version (2) and the header length (2), so this size check
    // makes the reads of bytes 6 to 9 below valid.
    if (bytes.size() < 10 || bytes.compare(0, 6, "\x93NUMPY") != 0) {
        npy.problem = "no magic";
        return npy;
    }
    if (bytes[6] != 1 || bytes[7] != 0) {
        npy.problem = "not version 1.0";
        return npy;
    }
    // The length is little-endian. The casts to unsigned char matter where char is signed: a byte
    // of 0x80 or more would otherwise be sign-extended and spoil the sum. Bytes 0x76 0x00 give
    // 118, and 10 + 118 = 128 is a multiple of 64.
    const std::size_t length =
        static_cast<unsigned char>(bytes[8]) |
        (static_cast<std::size_t>(static_cast<unsigned char>(bytes[9])) << 8);
    // The size test must come before the look at the last header byte, because bytes[9 + length]
    // exists only when the whole header is there.
    if ((10 + length) % 64 != 0 || bytes.size() < 10 + length || bytes[9 + length] != '\n') {
        npy.problem = "header not padded to 64 bytes and ended by a newline";
        return npy;
    }
    // A named string, because the matches in m point into it and are read after the search.
    const std::string dict = bytes.substr(10, length);
    std::smatch m;
    if (!std::regex_search(dict, m,
                           std::regex(R"(^\{'descr': '<f4', 'fortran_order': False, 'shape': )"
                                      R"(\((\d+), (\d+)\), \} *\n$)"))) {
        npy.problem = "header " + dict;
        return npy;
    }
    npy.rows = std::stoll(m[1].str());
    npy.columns = std::stoll(m[2].str());
    const std::size_t data = bytes.size() - 10 - length;
    // An exact count, so a matrix cut short and one with trailing bytes both fail. A shape of 59 x
    // 257 needs 15163 values, 60652 bytes.
    if (data != static_cast<std::size_t>(npy.rows * npy.columns) * 4) {
        npy.problem = std::to_string(data) + " data bytes for the shape";
        return npy;
    }
    npy.values.resize(data / 4);
    for (std::size_t i = 0; i < npy.values.size(); ++i) {
        // The value is put together byte by byte, lowest first, so the result does not depend on
        // the byte order of the machine that runs the test.
        std::uint32_t bits = 0;
        for (int b = 0; b < 4; ++b) {
            bits |= static_cast<std::uint32_t>(
                        static_cast<unsigned char>(bytes[10 + length + 4 * i + b]))
                    << (8 * b);
        }
        // Copies the bit pattern into the float. Reading it through a cast pointer would break the
        // language's aliasing rules.
        std::memcpy(&npy.values[i], &bits, 4);
    }
    npy.ok = true;
    return npy;
}

// ---- standard input ------------------------------------------------------------

struct InputCase {
    // Becomes the last part of the test's name through the lambda at the end of the instantiation,
    // so it must be unique in the list and hold only letters, digits and underscores.
    const char* name;
    const char* file;
    int format;
    Kind kind;
    bool placeholder;  // the WAV header's sizes say "unknown", as a streaming writer leaves them
};

class PipeInput : public Pipes, public ::testing::WithParamInterface<InputCase> {};

// Input from a pipe, or a redirected file, gives what the file by name gives.
TEST_P(PipeInput, GivesWhatTheFileGives) {
    const InputCase& c = GetParam();
    two_tones(c.file, c.format);
    // Applies to WAV only: bytes 4 to 7 are the RIFF size, and the four bytes after the "data" tag
    // are the size of the samples. The patched bytes are written back to the file, so the
    // reference run by name meets the same unknown sizes as the run over standard input.
    if (c.placeholder) {
        std::string bytes = test::read_file(file(c.file));
        const std::size_t data = bytes.find("data");
        ASSERT_NE(data, std::string::npos);
        bytes.replace(4, 4, "\xff\xff\xff\xff");
        bytes.replace(data + 4, 4, "\xff\xff\xff\xff");
        test::write_file(file(c.file), bytes);
    }
    // Read after the patch above. Read earlier, the pipe would carry the true sizes and the
    // placeholder case would test nothing.
    const Stdin in{c.kind, test::read_file(file(c.file))};

    Outcome ref = zadador({"spectrum", c.file, "-n", "256", "--csv", "ref.csv", "--no-png"});
    ASSERT_EQ(ref.status, 0) << ref.err;
    // No --csv here: the output gets its default name, which for standard input starts with
    // "stdin" and so cannot collide with ref.csv.
    Outcome r = zadador({"spectrum", "-", "-n", "256", "--no-png"}, in);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "wrote stdin-spectrum.csv (129 bins, 61 frames of 256, hop 128, hann window)\n");
    const Csv piped = parse_csv(test::read_file(file("stdin-spectrum.csv")));
    expect_same_spectrum(piped, parse_csv(test::read_file(file("ref.csv"))), 1);
    // Guards the index 32 below, since a failed assertion inside expect_same_spectrum does not
    // stop this test.
    ASSERT_EQ(piped.rows.size(), 129u);
    EXPECT_NEAR(piped.rows[32][1], 20 * std::log10(0.5), 0.05);

    // Every frame of the spectrogram, however the length was announced.
    ref = zadador({"spectrogram", c.file, "--npy", "ref.npy", "--no-png"});
    ASSERT_EQ(ref.status, 0) << ref.err;
    r = zadador({"spectrogram", "-", "--npy", "p.npy", "--no-png"}, in);
    ASSERT_EQ(r.status, 0) << r.err;
    const Npy a = parse_npy(test::read_file(file("p.npy")));
    const Npy b = parse_npy(test::read_file(file("ref.npy")));
    ASSERT_TRUE(a.ok) << a.problem;
    ASSERT_TRUE(b.ok) << b.problem;
    EXPECT_EQ(a.rows, 59);
    EXPECT_EQ(a.rows, b.rows);
    EXPECT_EQ(a.columns, b.columns);
    // Each seventh frame, 0 to 56, is enough to show a shifted or missing stretch. Column 64 is
    // 1000 Hz, as bins of a 512 frame are 15.625 Hz apart.
    for (long long f = 0; f < a.rows; f += 7) {
        EXPECT_NEAR(a.at(f, 64), b.at(f, 64), 1e-3) << "frame " << f;  // the tone, -6 dBFS
    }
}

// Only one case sets the placeholder, since the patched offsets are those of a WAV header. The
// redirected cases send the same bytes from a file instead of a pipe.
INSTANTIATE_TEST_SUITE_P(
    Formats, PipeInput,
    ::testing::Values(
        InputCase{"wav_pipe", "t.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, Kind::pipe, false},
        InputCase{"wav_unknown_length", "t.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, Kind::pipe,
                  true},
        InputCase{"wav_float_pipe", "t.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, Kind::pipe, false},
        InputCase{"aiff_pipe", "t.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, Kind::pipe, false},
        InputCase{"au_pipe", "t.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, Kind::pipe, false},
        InputCase{"flac_pipe", "t.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, Kind::pipe, false},
        InputCase{"flac_redirected", "t.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, Kind::file,
                  false},
        InputCase{"wav_redirected", "t.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, Kind::file, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pipes, StreamOfUnknownLengthKeepsTheColumnLimit) {
    two_tones();
    std::string bytes = test::read_file(file("tones.wav"));
    // Only the size of the data chunk is made unknown; the RIFF size at the start keeps its true
    // value.
    bytes.replace(bytes.find("data") + 4, 4, "\xff\xff\xff\xff");
    // 59 frames: 10 columns of 6 when the length is known; over a stream,
    // neighbours merge as the columns pass 10, giving 8 of 8.
    Outcome r = zadador({"spectrogram", "tones.wav", "--columns", "10"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("59 frames of 512, hop 128, hann window, 10 columns"), std::string::npos)
        << r.out;
    // With the length unknown the column width can only grow by merging: 1, 2, 4, then 8 frames.
    // Ten columns of 4 hold 40 frames, fewer than 59, so the width ends at 8 and 59 frames fill 8
    // columns, the last one partly.
    r = zadador({"spectrogram", "-", "--columns", "10"}, {Kind::pipe, bytes});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("wrote stdin-spectrogram.png (59 frames of 512, hop 128, hann window, 8 "
                         "columns"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(std::filesystem::exists(file("stdin-spectrogram.png")));
}

struct LimitCase {
    const char* name;
    int format;
    Kind kind;
    // Text, since it goes straight onto the command line as the value of --stdin-limit.
    const char* limit_mib;
    int status;
    const char* message;  // in stderr; empty for success
};

class StdinLimit : public Pipes, public ::testing::WithParamInterface<LimitCase> {};

// Noise of 1.5 MiB or more in every format: only a format that is not
// streamed, through a pipe, is held in memory and bounded by --stdin-limit.
TEST_P(StdinLimit, BoundsOnlyWhatIsHeldInMemory) {
    const LimitCase& c = GetParam();
    Random rng(7);
    // Noise, because FLAC would pack a plain tone far below the 1 MiB limit. As 16-bit samples the
    // 900000 values take 1800000 bytes, against 1572864 for 1.5 MiB.
    std::vector<float> noise(900000);
    for (float& v : noise) {
        v = static_cast<float>(0.5 * (rng.uniform() - 0.5));
    }
    test::write_sound(file("noise"), 48000, 1, noise, c.format);
    const std::string bytes = test::read_file(file("noise"));
    // The precondition of the whole suite: if a format packed the noise under 1 MiB, the cases
    // that expect a refusal would be accepted for the wrong reason.
    ASSERT_GT(bytes.size(), 1536u * 1024u);
    const Outcome r =
        zadador({"peak", "-", "--stdin-limit", c.limit_mib, "--json"}, {c.kind, bytes});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.message == '\0') {
        // Proves that the input was read to its end: frames of 1024 every 256 give floor((900000 -
        // 1024) / 256) + 1 = 3512, and a stream cut at the limit would give fewer.
        EXPECT_NE(r.out.find("\"frames\": 3512"), std::string::npos) << r.out;
    } else {
        // A refused run leaves standard output empty and explains itself in exactly one line, so a
        // program reading the output never takes an error for data.
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StdinLimit,
    ::testing::Values(
        LimitCase{"flac_over", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, Kind::pipe, "1", 1,
                  "zadador: standard input: FLAC data over the 1 MiB limit for input held in "
                  "memory (only WAV, AIFF and AU are read as a stream)"},
        LimitCase{"flac_under", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, Kind::pipe, "4", 0, ""},
        LimitCase{"flac_redirected", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, Kind::file, "1", 0, ""},
        LimitCase{"wav_streamed", SF_FORMAT_WAV | SF_FORMAT_PCM_16, Kind::pipe, "1", 0, ""},
        LimitCase{"raw_over", SF_FORMAT_RAW | SF_FORMAT_PCM_16, Kind::pipe, "1", 1,
                  "standard input: data over the 1 MiB limit"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- standard output -------------------------------------------------------------

struct OutputCase {
    const char* name;
    std::vector<std::string> args;  // "@" is the input: tones.wav, or - with the file piped
    bool piped;
    const char* status_line;  // on stderr, after the output's own
    const char* absent;       // a file the run must not write; empty: none
};

class StdoutOutput : public Pipes, public ::testing::WithParamInterface<OutputCase> {};

// The data goes to standard output alone; every status line to standard
// error. The known answer: the 1000 Hz tone of amplitude 0.5 at -6.02 dBFS.
TEST_P(StdoutOutput, HoldsTheDataAndNothingElse) {
    const OutputCase& c = GetParam();
    two_tones();
    std::vector<std::string> args;
    for (const auto& a : c.args) {
        // Puts the real input in place of the "@", so one case list serves both ways of feeding
        // the sound.
        args.push_back(a == "@" ? (c.piped ? "-" : "tones.wav") : a);
    }
    const Outcome r = zadador(args, c.piped ? piped("tones.wav") : Stdin{});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.status_line), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("wrote"), std::string::npos);
    if (*c.absent != '\0') {
        EXPECT_FALSE(std::filesystem::exists(file(c.absent))) << c.absent;
    }
    // The subcommand and the options given choose which reader checks the output. The last branch
    // is left with the spectrogram's CSV, so a case with another kind of output needs a branch of
    // its own.
    const std::string sub = c.args[0];
    const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
    const bool npy = std::find(args.begin(), args.end(), "--npy") != args.end();
    if (sub == "spectrum" && json) {
        const auto hz = json_array(r.out, "frequency_hz");
        const auto level = json_array(r.out, "power_dbfs");
        ASSERT_EQ(hz.size(), 129u) << r.out;
        ASSERT_EQ(level.size(), 129u);
        // An exact comparison is possible because bin 32 of 31.25 Hz is 1000 without rounding.
        EXPECT_EQ(hz[argmax(level)], 1000.0);
        EXPECT_NEAR(level[32], 20 * std::log10(0.5), 0.05);
        EXPECT_NE(r.out.find("\"scale\": \"dbfs\""), std::string::npos);
    } else if (sub == "spectrum") {
        const Csv csv = parse_csv(r.out);
        EXPECT_EQ(csv.header, "frequency_hz,power_dbfs");
        ASSERT_EQ(csv.rows.size(), 129u);
        EXPECT_EQ(csv.rows[32][0], 1000.0);
        EXPECT_NEAR(csv.rows[32][1], 20 * std::log10(0.5), 0.05);
    } else if (npy) {
        const Npy m = parse_npy(r.out);
        ASSERT_TRUE(m.ok) << m.problem;
        EXPECT_EQ(m.rows, 59);
        EXPECT_EQ(m.columns, 257);
        EXPECT_NEAR(m.at(30, 64), 20 * std::log10(0.5), 0.05);
    } else {
        // One row per frame and bin, frames 128 samples (16 ms) apart and
        // timed at their centres, 256 samples in.
        const Csv csv = parse_csv(r.out);
        EXPECT_EQ(csv.header, "time_s,frequency_hz,power_dbfs");
        ASSERT_EQ(csv.rows.size(), 59u * 257u);
        EXPECT_EQ(csv.rows[0][0], 0.032);
        EXPECT_EQ(csv.rows[257 * 10][0], 0.032 + 10 * 0.016);
        // Rows run through all 257 bins of a frame before the next frame starts, so this is frame
        // 10, bin 64.
        const auto& row = csv.rows[257 * 10 + 64];
        EXPECT_EQ(row[1], 1000.0);
        EXPECT_NEAR(row[2], 20 * std::log10(0.5), 0.05);
    }
}

// The JSON cases also name the default CSV as absent: asking for JSON alone must not leave that
// file behind.
INSTANTIATE_TEST_SUITE_P(Cases, StdoutOutput,
                         ::testing::Values(
                             // cat in.wav | zadador spectrum - --csv - --no-png
                             OutputCase{"spectrum_csv_piped",
                                        {"spectrum", "@", "-n", "256", "--csv", "-", "--no-png"},
                                        true,
                                        "wrote standard output (129 bins, 61 frames of 256",
                                        "stdin-spectrum.csv"},
                             OutputCase{"spectrum_csv_and_plot",
                                        {"spectrum", "@", "-n", "256", "--csv", "-"},
                                        false,
                                        "wrote tones-spectrum.png",
                                        ""},
                             OutputCase{"spectrum_json",
                                        {"spectrum", "@", "-n", "256", "--json", "-", "--no-png"},
                                        true,
                                        "wrote standard output (129 bins",
                                        "stdin-spectrum.csv"},
                             OutputCase{"spectrum_json_file_input",
                                        {"spectrum", "@", "-n", "256", "--json", "-", "--no-png"},
                                        false,
                                        "wrote standard output (129 bins",
                                        "tones-spectrum.csv"},
                             OutputCase{"spectrogram_csv",
                                        {"spectrogram", "@", "--csv", "-"},
                                        true,
                                        "wrote stdin-spectrogram.png (59 frames",
                                        ""},
                             OutputCase{"spectrogram_npy",
                                        {"spectrogram", "@", "--npy", "-", "--no-png"},
                                        true,
                                        "wrote standard output (float32 59 x 257, power_dbfs)",
                                        "stdin-spectrogram.png"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pipes, SpectrogramCsvNamesTheScale) {
    two_tones();
    const Outcome r =
        zadador({"spectrogram", "tones.wav", "--scale", "power", "--csv", "-", "--no-png"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Csv csv = parse_csv(r.out);
    EXPECT_EQ(csv.header, "time_s,frequency_hz,power");
    ASSERT_EQ(csv.rows.size(), 59u * 257u);
    // Linear powers here, so a factor of 1000 is 30 dB. Both rows belong to the first frame: row
    // 64 is the 1000 Hz tone, row 100 is 1562.5 Hz, between the two tones.
    EXPECT_GT(csv.rows[64][2], 1000.0 * csv.rows[100][2]);
}

// --json alone or with - prints the result; with a file name it writes the
// file, whole, and says so.
TEST_F(Pipes, JsonGoesWhereItIsSent) {
    two_tones();
    for (const char* sub : {"peak", "bands"}) {
        for (const std::vector<std::string>& json :
             {std::vector<std::string>{"--json"}, {"--json", "-"}, {"--json", "r.json"}}) {
            std::vector<std::string> args = {sub, "-", "--band", "900:1100"};
            if (std::string(sub) == "peak") {
                // Cuts the list back to "peak" and "-", because the band option belongs to bands
                // only.
                args.resize(2);
            }
            args.insert(args.end(), json.begin(), json.end());
            const Outcome r = zadador(args, piped("tones.wav"));
            ASSERT_EQ(r.status, 0) << r.err;
            const bool to_file = json.size() == 2 && json[1] == "r.json";
            // Checks both directions at once: the status line must be there when a file was named
            // and must be missing when the result itself is printed.
            EXPECT_EQ(r.out.rfind("wrote r.json", 0) == 0, to_file) << r.out;
            const std::string text = to_file ? test::read_file(file("r.json")) : r.out;
            EXPECT_NE(text.find("\"input\": \"-\""), std::string::npos) << sub << text;
            // The opening quote keeps the pattern from matching keys that merely end in dbfs, such
            // as overall_dbfs. The first match is the loudest peak or the single band asked for,
            // both at the 1000 Hz tone.
            const std::regex level("\"dbfs\": (-?[0-9.]+)");
            std::smatch m;
            ASSERT_TRUE(std::regex_search(text, m, level)) << text;
            EXPECT_NEAR(std::stod(m[1].str()), 20 * std::log10(0.5), 0.1) << sub;
            // Without this a later round could pass by reading an older result. Removing a file
            // that is not there is no error.
            std::filesystem::remove(file("r.json"));
        }
    }
}

// numpy itself reads the matrix, when it is installed.
TEST_F(Pipes, NumpyLoadsTheMatrix) {
    if (std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "/usr/bin/python3 with numpy not found";
    }
    two_tones();
    ASSERT_EQ(zadador({"spectrogram", "tones.wav", "--npy", "m.npy", "--no-png"}).status, 0);
    // The script names the matrix without a folder, so it must run in the test's folder, as the
    // call below does.
    test::write_file(file("check.py"),
                     "import numpy\n"
                     "a = numpy.load('m.npy')\n"
                     "print(a.dtype, a.shape, a.flags['C_CONTIGUOUS'], int(a[30].argmax()), "
                     "'%.2f' % a[30, 64])\n");
    const Outcome r = test::run_program("/usr/bin/python3", dir.path(), {"check.py"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "float32 (59, 257) True 64 -6.02\n");
}

// ---- refused ---------------------------------------------------------------------

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    Stdin in;
    int status;
    const char* message;
};

class Refused : public Pipes, public ::testing::WithParamInterface<RefusedCase> {};

// Each refusal must give one line on standard error, nothing on standard output and no new file.
// The folder is listed afterwards, so a partly written or temporary output would be found too.
TEST_P(Refused, BeforeWritingAnything) {
    const RefusedCase& c = GetParam();
    two_tones();
    const Outcome r = zadador(c.args, c.in);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("zadador: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        if (e.path().filename() != "tones.wav") {
            left.push_back(e.path().filename().string());
        }
    }
    // The streamed message is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(left.empty()) << left.front();
}

// Contradictory or useless options end with status 2, unusable input with status 1. The damaged
// WAV is built with an explicit length of 16 because its size field holds zero bytes, at which a
// plain C string would end.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(
        RefusedCase{"spectrum_csv_json",
                    {"spectrum", "tones.wav", "--csv", "-", "--json", "-"},
                    {},
                    2,
                    "--csv - and --json - both name standard output"},
        RefusedCase{"spectrum_csv_png",
                    {"spectrum", "tones.wav", "--png", "-", "--csv", "-"},
                    {},
                    2,
                    "--csv - and --png - both name standard output"},
        RefusedCase{"spectrogram_csv_npy",
                    {"spectrogram", "tones.wav", "--csv", "-", "--npy", "-", "--no-png"},
                    {},
                    2,
                    "--csv - and --npy - both name standard output"},
        RefusedCase{"spectrogram_nothing",
                    {"spectrogram", "tones.wav", "--no-png"},
                    {},
                    2,
                    "--no-png without --csv or --npy"},
        RefusedCase{
            "empty_pipe", {"spectrum", "-"}, {Kind::pipe, ""}, 1, "standard input: no data"},
        RefusedCase{"not_sound_pipe",
                    {"peak", "-"},
                    {Kind::pipe, std::string("RIFF\x10\0\0\0WAVEjunk", 16)},
                    1,
                    "standard input: unsupported or damaged sound file"},
        RefusedCase{"empty_redirect",
                    {"bands", "-"},
                    {Kind::file, ""},
                    1,
                    "standard input: unsupported or damaged sound file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zt
