// Sound streams of any length through a pipe: a WAV past 4 GiB, with a
// streaming writer's placeholder sizes or with sizes that wrapped, is read
// to its end, and the program says how far it read; a WAV whose size is
// right and followed by another chunk stops at its size; an AU of unknown
// size is read to its end and said so.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <regex>

#include "fixtures.h"

namespace zt {
namespace {

using test::Outcome;
using Kind = test::Stdin::Kind;

void put32(std::string& out, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) {
        out += static_cast<char>((v >> (8 * b)) & 0xff);
    }
}

// A WAV header for float mono samples at 8 kHz whose RIFF size and data size
// are the numbers given.
std::string float_wav_header(std::uint32_t riff_size, std::uint32_t data_size) {
    std::string h = "RIFF";
    put32(h, riff_size);
    h += "WAVEfmt ";
    put32(h, 16);
    const unsigned char fmt[] = {3, 0, 1, 0, 0x40, 0x1f, 0, 0, 0, 0x7d, 0, 0, 4, 0, 32, 0};
    h.append(reinterpret_cast<const char*>(fmt), sizeof fmt);
    h += "data";
    put32(h, data_size);
    return h;
}

long long json_frames(const std::string& text) {
    std::smatch m;
    return std::regex_search(text, m, std::regex("\"frames\": ([0-9]+)")) ? std::stoll(m[1]) : -1;
}

class Streams : public ::testing::Test {
  protected:
    Outcome peak(const test::Stdin& in, std::vector<std::string> extra = {}) {
        // Frames hop 512 apart unless extra gives a hop.
        std::vector<std::string> args = {"peak", "-",        "--json",
                                         "-q",   "--images", ZADADOR_TEST_DSP_DIR};
        if (std::find(extra.begin(), extra.end(), "--hop") == extra.end()) {
            args.insert(args.end(), {"--hop", "512"});
        }
        args.insert(args.end(), extra.begin(), extra.end());
        return test::run_program(ZADADOR_CLI_PATH, dir.path(), args, {}, in);
    }
    test::TempDir dir;
};

TEST_F(Streams, WavPastFourGibIsReadToItsEnd) {
    // 4 GiB + 64 MiB of float zeros: 1090519040 samples. Frames of 65536,
    // 2^20 apart: (1090519040 - 65536) / 2^20 + 1 = 1040.
    const unsigned long long bytes = (4ULL << 30) + (64ULL << 20);
    const long long samples = static_cast<long long>(bytes / 4);
    struct Case {
        const char* name;
        std::uint32_t data_size;
        const char* says;
    } cases[] = {
        {"placeholder", 0xFFFFFFFFu, "WAV stream with the placeholder data size 0xFFFFFFFF"},
        {"wrapped", static_cast<std::uint32_t>(bytes & 0xFFFFFFFFu),
         "WAV stream longer than its header's data size (67108864 bytes)"},
    };
    for (const auto& c : cases) {
        const auto began = std::chrono::steady_clock::now();
        const Outcome r = peak({Kind::pipe, float_wav_header(0xFFFFFFFFu, c.data_size), bytes},
                               {"-n", "65536", "--hop", "1048576"});
        const auto seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(json_frames(r.out), (samples - 65536) / 1048576 + 1) << c.name;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("read to the end of input: " + std::to_string(samples) + " frames"),
                  std::string::npos)
            << r.err;
        EXPECT_LT(seconds, 120.0) << c.name;
    }
}

TEST_F(Streams, WavWithItsSizeStopsThereOrReadsOn) {
    // 8192 float samples of a 1 kHz tone, then what follows the data chunk.
    std::string samples;
    for (int i = 0; i < 8192; ++i) {
        const float v = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * i / 8000.0));
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        put32(samples, bits);
    }
    std::string chunk = "LIST";
    put32(chunk, 4096);
    chunk += std::string(4096, 'x');
    struct Case {
        const char* name;
        std::string after;
        long long frames;  // frames of 1024, hop 512
        const char* says;  // on stderr; "" for nothing
    } cases[] = {
        // The data chunk's size ends the samples: the chunk after it is not
        // read as samples.
        {"chunk after", chunk, 15, ""},
        {"end of input", "", 15, ""},
        // Samples past the size (4096 more): read on, and said.
        {"more samples", samples.substr(0, 4 * 4096), 23, "longer than its header's data size"},
    };
    for (const auto& c : cases) {
        const std::string wav =
            float_wav_header(static_cast<std::uint32_t>(36 + samples.size() + c.after.size()),
                             static_cast<std::uint32_t>(samples.size())) +
            samples + c.after;
        const Outcome r = peak({Kind::pipe, wav});
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(json_frames(r.out), c.frames) << c.name;
        if (*c.says == '\0') {
            EXPECT_EQ(r.err, "") << c.name;
        } else {
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        }
        // The chunk's bytes, read as samples, would be no 1 kHz tone at
        // -6 dBFS.
        EXPECT_NE(r.out.find("\"frequency_hz\": 1000"), std::string::npos) << r.out;
    }
}

TEST_F(Streams, AuOfUnknownSizeIsReadToItsEndAndSaidSo) {
    // A big-endian AU header: data at 24, size 0xFFFFFFFF, float, 8 kHz,
    // mono; then 8192 samples of a 1 kHz tone.
    std::string au = ".snd";
    for (const std::uint32_t v : {24u, 0xFFFFFFFFu, 6u, 8000u, 1u}) {
        for (int b = 3; b >= 0; --b) {
            au += static_cast<char>((v >> (8 * b)) & 0xff);
        }
    }
    for (int i = 0; i < 8192; ++i) {
        const float v = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * i / 8000.0));
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        for (int b = 3; b >= 0; --b) {
            au += static_cast<char>((bits >> (8 * b)) & 0xff);
        }
    }
    const Outcome r = peak({Kind::pipe, au});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json_frames(r.out), 15);
    EXPECT_NE(r.err.find("AU stream with the data size 0xFFFFFFFF (unknown), read to the end of "
                         "input: 8192 frames"),
              std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace zt
