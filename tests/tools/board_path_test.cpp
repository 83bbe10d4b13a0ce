// The path frames take to the board: the complex path where it answers as the
// real one does, so that every output stays byte for byte what the real path
// gives while the board is sent far fewer driver calls; the real path on a
// board whose two paths differ.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures.h"

namespace zt {
namespace {

using test::Outcome;

constexpr double kRate = 8000;

// A chirp with noise, as many channels as asked (each its own).
std::vector<float> signal(int channels, double seconds) {
    std::vector<float> out;
    unsigned state = 12345u;
    const int frames = static_cast<int>(kRate * seconds);
    for (int i = 0; i < frames; ++i) {
        const double t = i / kRate;
        for (int c = 0; c < channels; ++c) {
            state = state * 1103515245u + 12345u;
            const double noise = static_cast<double>(state >> 9) / 8388608.0 - 0.5;
            out.push_back(static_cast<float>(
                0.4 * std::sin(2 * M_PI * (300.0 * (c + 1) + 400.0 * t) * t) + 0.02 * noise));
        }
    }
    return out;
}

long long lines_of(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    long long n = 0;
    while (std::getline(in, line)) {
        ++n;
    }
    return n;
}

class BoardPath : public ::testing::Test {
  protected:
    void SetUp() override {
        test::write_wav(file("mono.wav"), kRate, 1, signal(1, 1.5));
        test::write_wav(file("st.wav"), kRate, 2, signal(2, 1.0));
        test::write_file(file("filter.txt"), "0 0\n500 1\n2000 1\n3000 0.25\n4000 0\n");
    }

    // The run's outcome, its driver calls counted in a trace, and the bytes
    // of its outputs (named out.*, read then removed).
    struct Run {
        Outcome outcome;
        long long calls = 0;
        std::vector<std::string> outputs;
    };
    Run zadador(std::vector<std::string> args, const std::vector<std::string>& outputs,
                bool real_path, const std::string& emu = "") {
        args.insert(args.end(), {"-q", "--images", ZADADOR_TEST_DSP_DIR});
        test::Env env = {
            {"ZADADOR_EMU", emu + (emu.empty() ? "" : ";") + "trace=" + file("trace")}};
        if (real_path) {
            env.emplace_back("ZADADOR_REAL_PATH", "1");
        }
        Run r;
        r.outcome = test::run_program(ZADADOR_CLI_PATH, dir.path(), args, env);
        r.calls = lines_of(file("trace"));
        std::remove(file("trace").c_str());
        for (const auto& name : outputs) {
            r.outputs.push_back(test::read_file(file(name)));
            std::remove(file(name).c_str());
        }
        return r;
    }
    std::string file(const std::string& name) const { return dir.file(name); }

    test::TempDir dir;
};

struct Case {
    std::vector<std::string> args;
    std::vector<std::string> outputs;
};

const std::vector<Case> kCases = {
    {{"spectrogram", "mono.wav", "--npy", "out.npy", "--csv", "out.csv", "--png", "out.png"},
     {"out.npy", "out.csv", "out.png"}},
    {{"spectrogram", "st.wav", "-n", "256", "--window", "rect", "--scale", "db", "--npy", "out.npy",
      "--png", "out.png", "--filter", "filter.txt"},
     {"out.npy", "out.png"}},
    {{"spectrogram", "mono.wav", "--mode", "2", "--window", "blackman", "--npy", "out.npy",
      "--no-png"},
     {"out.npy"}},
    {{"spectrum", "mono.wav", "--csv", "out.csv", "--png", "out.png"}, {"out.csv", "out.png"}},
    {{"spectrum", "st.wav", "-n", "512", "--scale", "power", "--filter", "filter.txt", "--csv",
      "out.csv", "--no-png"},
     {"out.csv"}},
    {{"bands", "st.wav", "--json"}, {}},
    {{"bands", "mono.wav", "--window", "hamming", "--filter", "filter.txt", "--json"}, {}},
    {{"peak", "mono.wav", "--json", "--count", "3"}, {}},
    {{"peak", "st.wav", "--window", "rect", "-n", "2048", "--json"}, {}},
};

TEST_F(BoardPath, OutputsEqualTheRealPathsWithFarFewerDriverCalls) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + std::to_string(c.args.size()));
        const Run real = zadador(c.args, c.outputs, true);
        const Run chosen = zadador(c.args, c.outputs, false);
        ASSERT_EQ(real.outcome.status, 0) << real.outcome.err;
        ASSERT_EQ(chosen.outcome.status, 0) << chosen.outcome.err;
        EXPECT_EQ(chosen.outcome.out, real.outcome.out);
        for (std::size_t i = 0; i < c.outputs.size(); ++i) {
            EXPECT_FALSE(real.outputs[i].empty()) << c.outputs[i];
            EXPECT_TRUE(chosen.outputs[i] == real.outputs[i]) << c.outputs[i] << " differs";
        }
        // The real path sends each sample in a driver call of its own.
        EXPECT_LT(chosen.calls * 4, real.calls) << chosen.calls << " against " << real.calls;
    }
}

// A board that answers the real-input mark without setting it: its real
// path transforms whatever the imaginary words held, so its two paths
// differ, and the program stays on the real path for every kind of frame.
TEST_F(BoardPath, ABoardWhosePathsDifferKeepsTheRealPath) {
    const std::string broken_mark = "result.18=0";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + std::to_string(c.args.size()));
        const Run real = zadador(c.args, c.outputs, true, broken_mark);
        const Run chosen = zadador(c.args, c.outputs, false, broken_mark);
        ASSERT_EQ(chosen.outcome.status, 0) << chosen.outcome.err;
        // The same frames through the real path, and the test frame through
        // both paths once more: a few hundred calls more at most.
        EXPECT_GE(chosen.calls, real.calls);
        EXPECT_LE(chosen.calls, real.calls + 6 * 2048 + 200)
            << chosen.calls << " against " << real.calls;
    }
}

}  // namespace
}  // namespace zt
