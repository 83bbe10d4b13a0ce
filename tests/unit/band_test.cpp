// Band measures and the peak scan.
#include <vector>

#include "frame/board_context.h"
#include "library_fixture.h"
#include "zadador/zadador.h"

namespace zadador::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class BandTest : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        StartSized(8);
        // Every successful measure reads its result from this word; 42.5f has the bits 0x422A0000
        // seen in the expected sequences.
        driver.Poke(kOutsclWord, Bits(42.5f));
    }
    std::vector<float> spectrum = std::vector<float>(20, 1.0f);  // 2N + 4 floats
    // No measure here returns -1, so a result still at -1 shows that the call left it alone.
    float result = -1.0f;
};

TEST_F(BandTest, OverAllAndPeakScanSequences) {
    // Of the 20 floats, this call sends N + 2 = 10, while the peak scan sends all 20. Both check
    // the area and wait for idle before the data goes up.
    EXPECT_EQ(ZOBAR_OverAll(spectrum.data(), &result), 0);
    EXPECT_THAT(driver.Summary(),
                ElementsAre("read 0x371C -> 0x0", "wait idle", "write block 0x10000 count 10",
                            "command 9 -> 0", "wait idle", "read 0x3718 -> 0x422A0000"));
    EXPECT_EQ(result, 42.5f);

    driver.ClearRecord();
    // Cleared so that the second 42.5 can't be left over from the first call.
    result = 0;
    EXPECT_EQ(ZOBAR_PeakScan(spectrum.data(), &result), 0);
    EXPECT_THAT(driver.Summary(),
                ElementsAre("read 0x371C -> 0x0", "wait idle", "write block 0x10000 count 20",
                            "command 13 -> 0", "wait idle", "read 0x3718 -> 0x422A0000"));
    EXPECT_EQ(result, 42.5f);
}

TEST_F(BandTest, BandBoundsGoUpAsFloats) {
    // Both bounds pass through the same word, so command 10 must take the first, 5.0f or
    // 0x40A00000, before 10.0f or 0x41200000 overwrites it for command 11.
    EXPECT_EQ(ZOBAR_POverAll(spectrum.data(), &result, 5, 10), 0);
    EXPECT_THAT(driver.Summary(),
                ElementsAre("read 0x371C -> 0x0", "wait idle", "write 0x3714 <- 0x40A00000",
                            "command 10 -> 0", "wait idle", "write 0x3714 <- 0x41200000",
                            "command 11 -> 0", "wait idle", "write block 0x10000 count 10",
                            "command 12 -> 0", "wait idle", "read 0x3718 -> 0x422A0000"));
    EXPECT_EQ(result, 42.5f);
}

TEST_F(BandTest, ReversedAndNegativeBoundsAreSentAllTheSame) {
    EXPECT_EQ(ZOBAR_POverAll(spectrum.data(), &result, 3, -2), 0);
    // The word keeps the bound written last, here the upper one.
    EXPECT_EQ(driver.Peek(kCnssclWord), Bits(-2.0f));
    EXPECT_EQ(driver.Commands(), (std::vector<std::int32_t>{10, 11, 12}));
}

TEST_F(BandTest, POverAllSendsTheBoundsBeforeLookingAtData) {
    // The null data is noticed only after commands 10 and 11, so the call fails with the bounds
    // already sent.
    EXPECT_EQ(ZOBAR_POverAll(nullptr, &result, 1, 2), 1);
    EXPECT_EQ(driver.Commands(), (std::vector<std::int32_t>{10, 11}));
    for (const Call& c : driver.Calls()) {
        EXPECT_NE(c.kind, Call::kWriteBlock);
    }
    EXPECT_EQ(result, -1.0f);
}

TEST_F(BandTest, POverAllWithoutResultRunsAndSucceeds) {
    EXPECT_EQ(ZOBAR_POverAll(spectrum.data(), nullptr, 1, 2), 0);
    EXPECT_EQ(driver.Commands(), (std::vector<std::int32_t>{10, 11, 12}));
    // Without a place for the result, its word is not read at all.
    EXPECT_NE(driver.Summary().back(), "read 0x3718 -> 0x422A0000");
}

TEST_F(BandTest, NullPointersTouchNothing) {
    // Runs one good call in area 1 and then changes the board's word to 0. If a rejected call read
    // that word, currentArea would no longer be 1 at the end.
    driver.Poke(kAreanoWord, 1);
    ASSERT_EQ(ZOBAR_OverAll(spectrum.data(), &result), 0);
    driver.Poke(kAreanoWord, 0);
    driver.ClearRecord();
    EXPECT_EQ(ZOBAR_OverAll(nullptr, &result), 1);
    EXPECT_EQ(ZOBAR_OverAll(spectrum.data(), nullptr), 1);
    EXPECT_EQ(ZOBAR_PeakScan(nullptr, &result), 1);
    EXPECT_EQ(ZOBAR_PeakScan(spectrum.data(), nullptr), 1);
    EXPECT_THAT(driver.Lines(), IsEmpty());
    EXPECT_EQ(Board().currentArea, 1);
}

// ZOBAR_POverAll over bins 1..2, in the shape of the other band measures.
int ZADADOR_CALL POverAllOneTwo(const float* data, float* result) {
    // Fixes the two bounds so that the call fits the two-argument function pointer in the table of
    // failures.
    return ZOBAR_POverAll(data, result, 1, 2);
}

TEST_F(BandTest, FailuresStopWhereTheyHappen) {
    struct Case {
        const char* name;
        int failing;
        int(ZADADOR_CALL* run)(const float*, float*);
        // Commands expected on the board, including the failing one, as a failure shows only after
        // the command was issued.
        std::vector<std::int32_t> issued;
    };
    const auto pOverAll = POverAllOneTwo;
    const Case cases[] = {
        {"overall", 9, ZOBAR_OverAll, {9}},   {"peak", 13, ZOBAR_PeakScan, {13}},
        {"band from", 10, pOverAll, {10}},    {"band to", 11, pOverAll, {10, 11}},
        {"band", 12, pOverAll, {10, 11, 12}},
    };
    for (const Case& c : cases) {
        driver.ClearRecord();
        // Replaces the whole map, so just one command fails in each pass.
        driver.resultFor = {{c.failing, 1}};
        result = -1.0f;
        EXPECT_EQ(c.run(spectrum.data(), &result), 1) << c.name;
        EXPECT_EQ(driver.Commands(), c.issued) << c.name;
        EXPECT_EQ(result, -1.0f) << c.name;
        // The last access must not be the read of the result word, since a failed command leaves
        // nothing valid there.
        EXPECT_NE(driver.Calls().back().address, kOutsclWord) << c.name;
    }
}

TEST_F(BandTest, BadAreaStopsBeforeTheData) {
    driver.Poke(kAreanoWord, 3);
    // The area is checked after the bounds are sent and before the data, so command 12 is not
    // issued. The peak scan has no bounds and stops at its first read.
    EXPECT_EQ(ZOBAR_POverAll(spectrum.data(), &result, 1, 2), 1);
    EXPECT_EQ(driver.Commands(), (std::vector<std::int32_t>{10, 11}));
    driver.ClearRecord();
    EXPECT_EQ(ZOBAR_PeakScan(spectrum.data(), &result), 1);
    EXPECT_THAT(driver.Summary(), ElementsAre("read 0x371C -> 0x3"));
}

TEST_F(BandTest, ResultIsTheExactBitPattern) {
    // This pattern is a NaN, which compares unequal even to itself, so the test compares bits; its
    // lowest bit shows that the payload survives too.
    driver.Poke(kOutsclWord, 0xFFC00001u);
    EXPECT_EQ(ZOBAR_PeakScan(spectrum.data(), &result), 0);
    EXPECT_EQ(Bits(result), 0xFFC00001u);
}

}  // namespace
}  // namespace zadador::testing
