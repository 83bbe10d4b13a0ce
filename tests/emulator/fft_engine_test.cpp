// The two transform engines against a direct DFT in long double.
#include "fft_engine.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "dft_reference.h"

namespace {

using reference::cplx;
using vizi::emu::Direction;
using vizi::emu::FftEngine;

// Two of the three kinds go through make_fftw_engine and differ only in the PlanRigour passed; the
// third takes the portable engine.
enum class Kind { fftw_estimate, fftw_measure, portable };

// May return null for the FFTW kinds, so callers test the pointer before using it. The portable
// case leaves the switch, which puts a return on every path.
std::unique_ptr<FftEngine> make(Kind kind) {
    switch (kind) {
        case Kind::fftw_estimate:
            return vizi::emu::make_fftw_engine(vizi::emu::PlanRigour::estimate);
        case Kind::fftw_measure:
            return vizi::emu::make_fftw_engine(vizi::emu::PlanRigour::measure);
        case Kind::portable:
            break;
    }
    return vizi::emu::make_portable_engine();
}

// The result becomes part of a gtest parameter name, so it must hold only letters, digits or
// underscores and differ for each kind.
std::string kind_name(Kind kind) {
    switch (kind) {
        case Kind::fftw_estimate:
            return "FftwEstimate";
        case Kind::fftw_measure:
            return "FftwMeasure";
        case Kind::portable:
            break;
    }
    return "Portable";
}

// Returns 2 * points floats, real and imaginary parts interleaved. The fixed seed makes a failing
// case repeatable with the same standard library.
std::vector<float> random_signal(std::size_t points, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(2 * points);
    for (auto& x : v) {
        x = dist(gen);
    }
    return v;
}

// 64-byte aligned storage, as the board areas are, with an optional offset
// in floats to give the engines a misaligned array.
struct Buffer {
    // The 16 spare floats cover the at most 15 skipped to reach a 64-byte boundary; offset is
    // added on top so that the shifted data still fits.
    Buffer(const std::vector<float>& v, std::size_t offset)
        : storage(v.size() + 16 + offset), data(aligned() + offset) {
        std::copy(v.begin(), v.end(), data);
    }
    float* aligned() {
        auto p = reinterpret_cast<std::uintptr_t>(storage.data());
        // With p % 64 == 16 this skips 48 bytes, or 12 floats. The outer % 64 turns the 64 of an
        // already aligned address into 0.
        return storage.data() + (64 - p % 64) % 64 / sizeof(float);
    }
    // Must stay declared before data: members are initialised in declaration order, and aligned()
    // reads storage. A copied Buffer would keep pointing into the storage of its source.
    std::vector<float> storage;
    float* data;
};

class EngineTest : public testing::TestWithParam<std::tuple<Kind, std::size_t>> {
  protected:
    void SetUp() override {
        // Each test gets an engine of its own. Skipping here also keeps the test body from running
        // with a null engine.
        engine = make(std::get<0>(GetParam()));
        if (!engine) {
            GTEST_SKIP() << "built without FFTW";
        }
    }
    std::unique_ptr<FftEngine> engine;
};

TEST_P(EngineTest, OneDimensionalMatchesDirectDft) {
    const std::size_t n = std::get<1>(GetParam());
    const auto input = random_signal(n, static_cast<unsigned>(n));
    for (const auto dir : {Direction::forward, Direction::inverse}) {
        const auto want = reference::direct_dft(reference::to_complex(input.data(), n),
                                                dir == Direction::forward ? -1 : 1);
        // An offset of 2 floats is one complex sample, so data lies 8 bytes past a 64-byte
        // boundary.
        for (const std::size_t offset : {std::size_t{0}, std::size_t{2}}) {
            // The transform overwrites its array, so each pass starts from a new copy of input.
            Buffer buffer(input, offset);
            engine->transform(buffer.data, n, dir);
            EXPECT_LE(reference::relative_error(reference::to_complex(buffer.data, n), want),
                      reference::fft_tolerance(n))
                << "n=" << n << " inverse=" << (dir == Direction::inverse) << " offset=" << offset;
        }
    }
}

TEST_P(EngineTest, RepeatedUseOfACachedPlanGivesTheSameResult) {
    const std::size_t n = std::get<1>(GetParam());
    const auto input = random_signal(n, 7);
    Buffer first(input, 0), second(input, 0);
    engine->transform(first.data, n, Direction::forward);
    engine->transform(second.data, n, Direction::forward);
    // Compares exactly, without a tolerance. Both buffers use offset 0, so a difference in
    // alignment cannot account for a mismatch.
    EXPECT_EQ(std::vector<float>(first.data, first.data + 2 * n),
              std::vector<float>(second.data, second.data + 2 * n));
}

INSTANTIATE_TEST_SUITE_P(Sizes, EngineTest,
                         testing::Combine(testing::Values(Kind::fftw_estimate, Kind::fftw_measure,
                                                          Kind::portable),
                                          testing::Values(2, 4, 8, 16, 64, 256, 1024, 2048)),
                         [](const auto& info) {
                             // Gives names such as FftwEstimate_16, which must be unique within
                             // the suite.
                             return kind_name(std::get<0>(info.param)) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

// The same engines on square arrays, instantiated over sizes of their own.
class Engine2dTest : public EngineTest {};

TEST_P(Engine2dTest, TwoDimensionalMatchesRowColumnDirectDft) {
    // Here n is the side of the square: 16 means 256 complex samples, hence n * n in the signal
    // length and the tolerance.
    const std::size_t n = std::get<1>(GetParam());
    const auto input = random_signal(n * n, 99);
    for (const auto dir : {Direction::forward, Direction::inverse}) {
        Buffer buffer(input, 0);
        engine->transform_2d(buffer.data, n, dir);
        const auto want = reference::dft_2d(reference::to_complex(input.data(), n * n), n,
                                            dir == Direction::forward ? -1 : 1);
        EXPECT_LE(reference::relative_error(reference::to_complex(buffer.data, n * n), want),
                  reference::fft_tolerance(n * n))
            << "n=" << n;
    }
}

// Engine2dTest is a separate suite, so these sizes run only the 2D test and not those of
// EngineTest.
INSTANTIATE_TEST_SUITE_P(Sizes, Engine2dTest,
                         testing::Combine(testing::Values(Kind::fftw_estimate, Kind::portable),
                                          testing::Values(2, 4, 16, 64)),
                         [](const auto& info) {
                             return kind_name(std::get<0>(info.param)) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

// A single non-zero sample at n0 transforms into the exact phase ramp; a
// wrong sign convention or a bit-reversal slip shows at once.
TEST(EngineConvention, ImpulseGivesForwardPhaseRamp) {
    for (const Kind kind : {Kind::fftw_estimate, Kind::portable}) {
        auto engine = make(kind);
        if (!engine) {
            // Moves on to the next kind; GTEST_SKIP would return from the test and lose the
            // portable check.
            continue;
        }
        const std::size_t n = 16, n0 = 3;
        std::vector<float> v(2 * n, 0.0f);
        // Index 2 * n0 is the real part of sample n0.
        v[2 * n0] = 1.0f;
        Buffer buffer(v, 0);
        engine->transform(buffer.data, n, Direction::forward);
        for (std::size_t k = 0; k < n; ++k) {
            // For k = 4 the angle is -2π * 12 / 16 = -3π/2, so the expected value is 0 + 1i; the
            // opposite sign convention would give 0 - 1i.
            const double a = -2.0 * std::numbers::pi * static_cast<double>(k * n0) / n;
            EXPECT_NEAR(buffer.data[2 * k], std::cos(a), 1e-6) << kind_name(kind) << " k=" << k;
            EXPECT_NEAR(buffer.data[2 * k + 1], std::sin(a), 1e-6) << kind_name(kind) << " k=" << k;
        }
    }
}

}  // namespace
