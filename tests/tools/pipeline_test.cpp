// Frames read ahead and levels written behind the board: frames keep their
// order and channel across many blocks, from a file and from standard
// input; an error of the reading late in a long file still ends the run
// with its own message and leaves no output; and the queues and the worker
// thread under them hand over, stop and report errors as they say.
#include "pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures.h"

namespace zt {
namespace {

using test::Outcome;

constexpr double kRate = 8000;
constexpr int kN = 256;  // --size and --hop: frame j is samples j*kN.. of its own
constexpr int kBins = kN / 2 + 1;
constexpr int kFrames = 3000;  // several blocks of frames read ahead, and of levels

// The bin of the tone in frame j of channel c: it moves every frame, so
// that a frame lost, repeated, swapped or taken from the other channel shows.
int tone_bin(int j, int c) {
    return 10 + (j * 7 + c * 31) % 100;
}

// Channels of frames of kN samples, each frame a tone on a bin centre.
std::vector<float> stepped_tones(int channels) {
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(kFrames) * kN * channels);
    for (int j = 0; j < kFrames; ++j) {
        for (int i = 0; i < kN; ++i) {
            for (int c = 0; c < channels; ++c) {
                out.push_back(
                    static_cast<float>(0.5 * std::sin(2 * M_PI * tone_bin(j, c) * i / kN)));
            }
        }
    }
    return out;
}

// The float32 values after a .npy file's 128-byte header.
std::vector<float> npy_values(const std::string& bytes) {
    EXPECT_GT(bytes.size(), 128u);
    std::vector<float> v((bytes.size() - 128) / sizeof(float));
    std::memcpy(v.data(), bytes.data() + 128, v.size() * sizeof(float));
    return v;
}

class Pipeline : public ::testing::Test {
  protected:
    Outcome zadador(std::vector<std::string> args, const test::Stdin& in = {}) {
        args.insert(args.end(), {"-q", "--images", ZADADOR_TEST_DSP_DIR});
        return test::run_program(ZADADOR_CLI_PATH, dir.path(), args, {}, in);
    }
    std::string file(const std::string& name) const { return dir.file(name); }

    test::TempDir dir;
};

TEST_F(Pipeline, FramesKeepTheirOrderAndChannelAcrossBlocks) {
    struct Case {
        const char* name;
        int channels;
        bool from_stdin;
        bool read_ahead = true;
    } cases[] = {{"mono file", 1, false},
                 {"stereo file", 2, false},
                 {"stereo stdin", 2, true},
                 {"stereo file, --no-read-ahead", 2, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_wav(file("in.wav"), kRate, c.channels, stepped_tones(c.channels));
        test::Stdin in;
        if (c.from_stdin) {
            in.kind = test::Stdin::Kind::file;
            in.bytes = test::read_file(file("in.wav"));
        }
        std::vector<std::string> args = {"spectrogram", c.from_stdin ? "-" : "in.wav",
                                         "-n",          std::to_string(kN),
                                         "--hop",       std::to_string(kN),
                                         "--window",    "rect",
                                         "--npy",       "out.npy",
                                         "--csv",       "out.csv",
                                         "--png",       "out.png"};
        if (!c.read_ahead) {
            args.push_back("--no-read-ahead");
        }
        const Outcome r = zadador(args, in);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<float> v = npy_values(test::read_file(file("out.npy")));
        ASSERT_EQ(v.size(), static_cast<std::size_t>(c.channels) * kFrames * kBins);
        int wrong = 0;
        for (int ch = 0; ch < c.channels; ++ch) {
            for (int j = 0; j < kFrames; ++j) {
                const float* row = v.data() + (static_cast<std::size_t>(ch) * kFrames + j) * kBins;
                int top = 0;
                for (int k = 1; k < kBins; ++k) {
                    top = row[k] > row[top] ? k : top;
                }
                if (top != tone_bin(j, ch) && ++wrong <= 3) {
                    ADD_FAILURE() << "channel " << ch + 1 << " frame " << j << ": bin " << top
                                  << ", not " << tone_bin(j, ch);
                }
            }
        }
        EXPECT_EQ(wrong, 0);
        // The CSV holds one line per bin of every frame after its header,
        // its last frame's centre at (kFrames - 1/2) * kN / rate.
        const std::string csv = test::read_file(file("out.csv"));
        EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'),
                  1 + static_cast<long>(c.channels) * kFrames * kBins);
        const std::string last_time =
            (c.channels > 1 ? std::to_string(c.channels) + "," : std::string()) +
            std::to_string((kFrames - 0.5) * kN / kRate) + ",";
        EXPECT_NE(csv.rfind("\n" + last_time), std::string::npos) << last_time;
        for (const char* name : {"out.npy", "out.csv", "out.png"}) {
            std::filesystem::remove(file(name));
        }
    }
}

TEST_F(Pipeline, AReadingErrorLateInALongFileEndsTheRunAndLeavesNoOutput) {
    std::vector<float> samples(static_cast<std::size_t>(kFrames) * kN, 0.25f);
    const std::size_t bad = samples.size() - 1000;
    samples[bad] = std::numeric_limits<float>::quiet_NaN();
    test::write_wav(file("nan.wav"), kRate, 1, samples);
    const std::vector<std::vector<std::string>> runs = {
        {"spectrogram", "nan.wav", "--npy", "out.npy", "--csv", "out.csv", "--png", "out.png"},
        {"spectrum", "nan.wav", "--csv", "out.csv", "--png", "out.png"},
        {"bands", "nan.wav", "--json", "out.json"},
        {"peak", "nan.wav", "--json", "out.json"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0]);
        const Outcome r = zadador(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("sample " + std::to_string(bad) + " "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("NaN"), std::string::npos) << r.err;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            EXPECT_EQ(entry.path().filename().string().rfind("out", 0), std::string::npos)
                << entry.path();
        }
    }
}

// ---- the queue and the worker under the pipeline ---------------------------

TEST(BoundedQueueAndWorker, ItemsArriveInOrderThroughASmallQueue) {
    BoundedQueue<int> queue(2);
    constexpr int kItems = 10000;
    Worker producer(
        [&] {
            for (int i = 0; i < kItems; ++i) {
                ASSERT_TRUE(queue.push(i));
            }
        },
        [&] { queue.close(); });
    int expected = 0;
    while (std::optional<int> item = queue.pop()) {
        ASSERT_EQ(*item, expected);
        ++expected;
    }
    producer.finish();
    EXPECT_EQ(expected, kItems);
}

TEST(BoundedQueueAndWorker, WhatTheWorkThrowsReachesFinishAfterItsItems) {
    BoundedQueue<int> queue(4);
    Worker worker(
        [&] {
            queue.push(1);
            queue.push(2);
            throw std::runtime_error("decoding failed");
        },
        [&] { queue.close(); });
    std::vector<int> got;
    while (std::optional<int> item = queue.pop()) {
        got.push_back(*item);
    }
    EXPECT_EQ(got, (std::vector<int>{1, 2}));
    try {
        worker.finish();
        ADD_FAILURE() << "finish did not throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "decoding failed");
    }
}

TEST(BoundedQueueAndWorker, AConsumerThatGivesUpStopsAProducerWaitingOnAFullQueue) {
    std::atomic<bool> refused{false};
    const auto start = std::chrono::steady_clock::now();
    {
        BoundedQueue<int> queue(1);
        Worker producer(
            [&] {
                for (int i = 0;; ++i) {
                    if (!queue.push(i)) {
                        refused = true;
                        return;
                    }
                }
            },
            [&] { queue.close(); });
        EXPECT_EQ(queue.pop(), std::optional<int>(0));
        // The consumer leaves here: the destructor closes the queue and joins.
    }
    EXPECT_TRUE(refused.load());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace zt
