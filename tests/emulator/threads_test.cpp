// The threads setting of the emulated board: what it accepts, which
// transforms get the threads, that a threaded 2-D transform repeats byte
// for byte and agrees with the single-thread one, and that the wisdom file
// keeps plans per thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dft_reference.h"
#include "fft_engine.h"
#include "fftw_wisdom.h"
#include "settings.h"
#include "zadador/emulator.h"

namespace {

using vizi::emu::Direction;

TEST(ThreadsSetting, AcceptsOneToSixtyFourAndAuto) {
    const struct {
        const char* text;
        bool ok;
        unsigned threads;
    } cases[] = {
        {"threads=1", true, 1},   {"threads=3", true, 3},
        {"threads=64", true, 64}, {"threads=auto", true, vizi::emu::default_threads()},
        {"threads=0", false, 0},  {"threads=65", false, 0},
        {"threads=-4", false, 0}, {"threads=two", false, 0},
        {"threads=", false, 0},
    };
    for (const auto& c : cases) {
        vizi::emu::Settings s;
        s.threads = 7;
        std::string error;
        EXPECT_EQ(vizi::emu::apply_settings(c.text, s, error), c.ok) << c.text;
        EXPECT_EQ(s.threads, c.ok ? c.threads : 7u) << c.text;
        EXPECT_EQ(error.empty(), c.ok) << c.text << ": " << error;
    }
    // The default: the host's cores, at most 8.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    EXPECT_EQ(vizi::emu::Settings{}.threads, std::min(cores, 8u));
}

TEST(ThreadsSetting, OnlyLargeTwoDimensionalTransformsGetThreads) {
    const struct {
        int rank;
        std::size_t n;
        unsigned threads, want;
    } cases[] = {
        {1, 65536, 8, 1}, {1, 1u << 22, 8, 1}, {2, 512, 8, 1},
        {2, 1024, 8, 8},  {2, 4096, 4, 4},     {2, 2048, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vizi::emu::threads_for(c.rank, c.n, c.threads), c.want)
            << "rank " << c.rank << " n " << c.n << " threads " << c.threads;
    }
}

// Threads of this process, from /proc (0 where there is none).
unsigned process_threads() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            return static_cast<unsigned>(std::stoul(line.substr(8)));
        }
    }
    return 0;
}

// A 64-byte aligned n x n complex array (as board areas are): a plane wave
// of frequency (ky, kx) plus small noise.
struct Square {
    static constexpr std::size_t kN = 1024;
    static constexpr std::size_t kY = 3, kX = 1000;

    Square() : storage(2 * kN * kN + 16) {
        data = storage.data();
        while (reinterpret_cast<std::uintptr_t>(data) % 64 != 0) {
            ++data;
        }
        std::mt19937 gen(5);
        std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
        for (std::size_t y = 0; y < kN; ++y) {
            for (std::size_t x = 0; x < kN; ++x) {
                const double a = 2 * std::numbers::pi * static_cast<double>(kY * y + kX * x) /
                                 static_cast<double>(kN);
                data[2 * (y * kN + x)] = static_cast<float>(std::cos(a)) + noise(gen);
                data[2 * (y * kN + x) + 1] = static_cast<float>(std::sin(a)) + noise(gen);
            }
        }
    }
    std::vector<float> values() const { return {data, data + 2 * kN * kN}; }

    std::vector<float> storage;
    float* data;
};

std::vector<float> forward(unsigned threads) {
    auto engine = vizi::emu::make_fftw_engine(vizi::emu::PlanRigour::estimate, "", threads);
    Square s;
    engine->transform_2d(s.data, Square::kN, Direction::forward);
    return s.values();
}

TEST(ThreadedEngine, RepeatsByteForByteAndAgreesWithOneThread) {
    if (!vizi::emu::fftw_available()) {
        GTEST_SKIP() << "built without FFTW: the portable engine has one thread";
    }
    const unsigned before = process_threads();
    const auto threaded = forward(4);
    // FFTW keeps its workers: the transform ran on more than this thread.
    EXPECT_GT(process_threads(), before);
    EXPECT_EQ(forward(4), threaded);

    // The plane wave's energy is in its bin: n*n there, noise elsewhere.
    constexpr std::size_t n = Square::kN;
    const std::size_t peak = Square::kY * n + Square::kX;
    EXPECT_NEAR(threaded[2 * peak], static_cast<double>(n * n), 1e-3 * n * n);
    EXPECT_NEAR(threaded[2 * peak + 1], 0.0, 1e-3 * n * n);
    EXPECT_LT(std::hypot(threaded[2 * peak + 2], threaded[2 * peak + 3]), 1e-2 * n * n);

    const auto single = forward(1);
    EXPECT_LE(reference::relative_error(reference::to_complex(threaded.data(), n * n),
                                        reference::to_complex(single.data(), n * n)),
              reference::fft_tolerance(n * n));
}

// The lines of a wisdom text.
std::set<std::string> lines_of(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.insert(line);
    }
    return out;
}

// A private cache folder for the wisdom file; the environment and the
// emulator are put back afterwards.
class ThreadedWisdom : public testing::Test {
  protected:
    void SetUp() override {
        if (!vizi::emu::fftw_available()) {
            GTEST_SKIP() << "built without FFTW: no plans to keep";
        }
        char name[] = "/tmp/zadador-threads-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        if (const char* v = std::getenv("XDG_CACHE_HOME")) {
            saved = v;
        }
        setenv("XDG_CACHE_HOME", dir.c_str(), 1);
        file = dir + "/zadador/fftwf.wisdom";
    }
    void TearDown() override {
        if (dir.empty()) {
            return;
        }
        if (saved) {
            setenv("XDG_CACHE_HOME", saved->c_str(), 1);
        } else {
            unsetenv("XDG_CACHE_HOME");
        }
        vizi_emu_reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir, file;
    std::optional<std::string> saved;
};

// Plans are kept per thread count: a second count adds its own next to the
// first's, loses none, and the first count then finds its plans kept.
TEST_F(ThreadedWisdom, EachThreadCountKeepsItsOwnPlans) {
    const unsigned n = 1024;
    ASSERT_EQ(vizi_emu_configure("threads=1"), 0);
    ASSERT_EQ(vizi_emu_warm_up(2, &n, 1), 0);
    const auto one = vizi::emu::read_wisdom(file);
    ASSERT_TRUE(one.has_value());

    ASSERT_EQ(vizi_emu_configure("threads=2"), 0);
    ASSERT_EQ(vizi_emu_warm_up(2, &n, 1), 0);
    const auto both = vizi::emu::read_wisdom(file);
    ASSERT_TRUE(both.has_value());
    EXPECT_NE(*both, *one) << "threads=2 found the one-thread plans sufficient";
    const auto all = lines_of(*both);
    for (const auto& line : lines_of(*one)) {
        EXPECT_TRUE(all.count(line)) << "lost: " << line;
    }

    ASSERT_EQ(vizi_emu_configure("threads=1"), 0);
    ASSERT_EQ(vizi_emu_warm_up(2, &n, 1), 0);
    EXPECT_EQ(vizi::emu::read_wisdom(file), both);
}

}  // namespace
