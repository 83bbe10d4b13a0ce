// Two-dimensional cross-correlation: which path each size takes, what the
// host computes on its path, and what each failure leaves behind.
#include <cmath>
#include <vector>

#include "library_fixture.h"
#include "ops/cross_power.h"
#include "zadador/zadador.h"

namespace zadador::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class CrossCorrTest : public LibraryTest {};

TEST_F(CrossCorrTest, BoardPathSequence) {
    StartSized(4);
    std::vector<float> first(32, 1.0f);
    std::vector<float> second(32, 2.0f);
    const std::vector<float> firstBefore = first;
    EXPECT_EQ(ZOBAR_2D_Cross_corr(first.data(), second.data()), 0);
    EXPECT_THAT(driver.Summary(),
                ElementsAre("wait idle", "write block 0x100000 count 32", "wait idle",
                            "write block 0x300000 count 32", "command 34 -> 0", "wait idle",
                            "read block 0x100000 count 32"));
    EXPECT_EQ(first, firstBefore);
}

TEST_F(CrossCorrTest, PathBySize) {
    struct Case {
        int n;
        std::int32_t command;
    };
    for (const Case c : {Case{2, 34}, Case{512, 34}, Case{1024, 17}, Case{2048, 17}}) {
        StartSized(c.n);
        driver.keepBlocks = false;
        driver.resultFor = {{17, 1}, {34, 1}};  // no read-back needed
        std::vector<float> first(2 * static_cast<std::size_t>(c.n) * c.n, 1.0f);
        std::vector<float> second = first;
        EXPECT_EQ(ZOBAR_2D_Cross_corr(first.data(), second.data()), 1);
        EXPECT_EQ(driver.Commands(), (std::vector<std::int32_t>{c.command})) << c.n;
    }
}

TEST_F(CrossCorrTest, HostPathLeavesProductAndConjugateWhenTheBoardFails) {
    StartSized(1024);
    driver.keepBlocks = false;
    driver.resultFor = {{17, 1}};
    std::vector<float> first(2 * 1024 * 1024, 0.0f);
    std::vector<float> second(2 * 1024 * 1024, 0.0f);
    first[6] = 1;
    first[7] = 2;
    second[6] = 3;
    second[7] = 4;
    EXPECT_EQ(ZOBAR_2D_Cross_corr(first.data(), second.data()), 1);
    EXPECT_EQ(second[6], 11.0f);
    EXPECT_EQ(second[7], -2.0f);
    EXPECT_EQ(first[6], 1.0f);
    EXPECT_EQ(first[7], -2.0f);
    EXPECT_TRUE(std::signbit(first[1])) << "+0.0 becomes -0.0";
    EXPECT_THAT(driver.Summary(),
                ElementsAre("wait idle", "write block 0x100000 count 2097152", "command 17 -> 1"));
}

TEST_F(CrossCorrTest, BoardPathFailureLeavesBothArrays) {
    StartSized(4);
    driver.resultFor = {{34, 1}};
    std::vector<float> first(32, 1.0f);
    std::vector<float> second(32, 2.0f);
    EXPECT_EQ(ZOBAR_2D_Cross_corr(first.data(), second.data()), 1);
    EXPECT_EQ(first, std::vector<float>(32, 1.0f));
    EXPECT_EQ(second, std::vector<float>(32, 2.0f));
}

TEST_F(CrossCorrTest, BoardPathIgnoresTheSecondBlocksResult) {
    StartSized(4);
    driver.writeBlockResult = 1;
    std::vector<float> first(32, 1.0f);
    std::vector<float> second(32, 2.0f);
    EXPECT_EQ(ZOBAR_2D_Cross_corr(first.data(), second.data()), 0);
}

TEST_F(CrossCorrTest, NullArraysTouchNothing) {
    StartSized(1024);
    std::vector<float> a(2 * 1024 * 1024, 1.0f);
    EXPECT_EQ(ZOBAR_2D_Cross_corr(nullptr, a.data()), 1);
    EXPECT_EQ(ZOBAR_2D_Cross_corr(a.data(), nullptr), 1);
    EXPECT_THAT(driver.Lines(), IsEmpty());
    EXPECT_EQ(a[1], 1.0f);
}

// The host's share on its own: conj(A)·B in double from float operands,
// rounded once, also when both are the same array.
TEST(ConjugateMultiplyTest, MatchesTheElementwiseDefinition) {
    const std::size_t m = 37;  // not a multiple of any vector width
    std::vector<float> a(2 * m);
    std::vector<float> b(2 * m);
    for (std::size_t i = 0; i < 2 * m; ++i) {
        a[i] = static_cast<float>(std::sin(1.7 * static_cast<double>(i))) * 3.0f;
        b[i] = static_cast<float>(std::cos(0.3 * static_cast<double>(i))) / 7.0f;
    }
    std::vector<float> first = a;
    std::vector<float> second = b;
    ops::ConjugateMultiply(first.data(), second.data(), m);
    std::vector<float> same = a;
    ops::ConjugateMultiply(same.data(), same.data(), m);
    for (std::size_t k = 0; k < m; ++k) {
        const double ar = a[2 * k];
        const double ai = -static_cast<double>(a[2 * k + 1]);
        const double br = b[2 * k];
        const double bi = b[2 * k + 1];
        EXPECT_EQ(first[2 * k], a[2 * k]);
        EXPECT_EQ(first[2 * k + 1], -a[2 * k + 1]);
        EXPECT_EQ(second[2 * k], static_cast<float>(ar * br - ai * bi));
        EXPECT_EQ(second[2 * k + 1], static_cast<float>(ar * bi + br * ai));
        EXPECT_EQ(same[2 * k], static_cast<float>(ar * ar - ai * ai));
        EXPECT_EQ(same[2 * k + 1], static_cast<float>(ar * ai + ar * ai));
    }
}

// Arrays that share part of their floats: the whole conjugation comes first,
// then the products in ascending order, each reading what the one before it
// stored. Worked by hand on [1 2 3 4 5 6], the arrays one element apart.
TEST(ConjugateMultiplyTest, PartlyOverlappingArraysFollowTheTwoPasses) {
    const struct {
        const char* name;
        std::size_t first;  // offsets into the buffer, in floats
        std::size_t second;
        std::vector<float> after;
    } cases[] = {
        // conj: [1 -2 3 -4 5 6]; (1-2i)(3-4i) = -5-10i; (-5-10i)(5+6i) = 35-80i
        {"second after first", 0, 2, {1, -2, -5, -10, 35, -80}},
        // conj: [1 2 3 -4 5 -6]; (3-4i)(1+2i) = 11+2i; (5-6i)(3-4i) = -9-38i
        {"second before first", 2, 0, {11, 2, -9, -38, 5, -6}},
    };
    for (const auto& c : cases) {
        std::vector<float> buffer = {1, 2, 3, 4, 5, 6};
        ops::ConjugateMultiply(buffer.data() + c.first, buffer.data() + c.second, 2);
        EXPECT_EQ(buffer, c.after) << c.name;
    }
}

}  // namespace
}  // namespace zadador::testing
