// Power spectra: command chains, where a failure stops them, the bins
// download and the mirror.
#include <vector>

#include "frame/board_context.h"
#include "library_fixture.h"
#include "zadador/zadador.h"

namespace zadador::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using PowerOp = int(ZADADOR_CALL*)(float*, int);

// Checks the four power spectrum calls by the commands they issue, the bins they download and what
// they leave in the caller's array. One table holds the expected command chain of each call, and
// the tests loop over it. A hook on command 6 plays the board by writing known bins, which the
// call then reads back as one block. The input array is also the output array, so the tests look
// closely at which floats are replaced and which keep the caller's values.
struct Chain {
    const char* name;
    PowerOp run;
    bool realInput;
    std::vector<std::int32_t> commands;
};

// The real variants start with command 18, which belongs to the real upload, and the log variants
// end with 5. The order within each list matters, since the failure test cuts it at the refused
// command.
const Chain kChains[] = {
    {"R_Power", ZOBAR_R_Power, true, {18, 3, 6}},
    {"C_Power", ZOBAR_C_Power, false, {3, 6}},
    {"R_Logpower", ZOBAR_R_Logpower, true, {18, 3, 6, 5}},
    {"C_Logpower", ZOBAR_C_Logpower, false, {3, 6, 5}},
};

class PowerTest : public LibraryTest {
  protected:
    // The board leaves bin k as 100 + k once CMD_POWER has run.
    void StartWithBins(int n) {
        // The hook captures n by value because it runs later, inside a power call, when this
        // function has returned. Bins 0 to n / 2 are both included and lie packed, 4 bytes apart:
        // n = 8 gives five bins, 100 to 104.
        StartSized(n);
        driver.onCommand[6] = [n](RecordingDriver& d) {
            for (int k = 0; k <= n / 2; ++k) {
                d.PokeFloat(kAreaAddress[0] + 4 * static_cast<unsigned>(k),
                            100.0f + static_cast<float>(k));
            }
        };
    }
};

TEST_F(PowerTest, ChainsAndDownload) {
    for (const Chain& c : kChains) {
        StartWithBins(8);
        std::vector<float> data(16, 1.0f);
        EXPECT_EQ(c.run(data.data(), 0), 0) << c.name;
        EXPECT_EQ(driver.Commands(), c.commands) << c.name;
        const std::vector<std::string> summary = driver.Summary();
        EXPECT_EQ(summary.front(), "read 0x371C -> 0x0") << c.name;
        EXPECT_EQ(summary.back(), "read block 0x10000 count 5") << c.name;
        // Entry 2 is the first upload access. Real input is written word by word, while complex
        // input goes as one block of 16 words for N = 8.
        EXPECT_EQ(summary.at(2),
                  c.realInput ? "write 0x10000 <- 0x3F800000" : "write block 0x10000 count 16")
            << c.name;
    }
}

TEST_F(PowerTest, EachFailingCommandStopsTheChainAndLeavesTheArray) {
    for (const Chain& c : kChains) {
        // Every position in every chain fails once. For R_Logpower with failing = 2, commands 18,
        // 3 and 6 must be issued and 5 must not.
        for (std::size_t failing = 0; failing < c.commands.size(); ++failing) {
            StartWithBins(8);
            // Assigning the whole map drops the refusal from the previous round, so exactly one
            // command fails.
            driver.resultFor = {{c.commands[failing], 1}};
            std::vector<float> data(16);
            // Distinct values make any overwritten or moved float visible. Mirroring is requested
            // as well, so a mirror step run after a failure would change the array too.
            for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i);
            const std::vector<float> before = data;
            EXPECT_EQ(c.run(data.data(), 1), 1) << c.name;
            const std::vector<std::int32_t> issued(
                c.commands.begin(), c.commands.begin() + static_cast<long>(failing) + 1);
            EXPECT_EQ(driver.Commands(), issued) << c.name;
            EXPECT_EQ(data, before) << c.name;
        }
    }
}

TEST_F(PowerTest, NullArrayTouchesNothing) {
    StartSized(8);
    // A successful run first makes area 1 current. The word is then set back to 0, so a null call
    // that read it would change currentArea and be caught below.
    driver.Poke(kAreanoWord, 1);
    std::vector<float> data(16, 1.0f);
    ASSERT_EQ(ZOBAR_C_Power(data.data(), 0), 0);
    ASSERT_EQ(Board().currentArea, 1);
    driver.Poke(kAreanoWord, 0);
    driver.ClearRecord();
    for (const Chain& c : kChains) {
        EXPECT_EQ(c.run(nullptr, 1), 1) << c.name;
    }
    EXPECT_THAT(driver.Lines(), IsEmpty());
    EXPECT_EQ(Board().currentArea, 1);
}

TEST_F(PowerTest, MirrorFillsTheUpperHalf) {
    struct Case {
        int n;
        int mirror;
        std::vector<float> expected;  // the first N floats afterwards; -1 = the caller's own
    };
    // The mirror copies bin k to slot N - k for k from 1 to N / 2 - 1: with N = 8, slots 5, 6 and
    // 7 get bins 3, 2 and 1. Any nonzero flag turns it on, negative ones included. With N = 2 bins
    // 0 and 1 already fill the array, so nothing is left to copy.
    const Case cases[] = {
        {8, 1, {100, 101, 102, 103, 104, 103, 102, 101}},
        {8, -1, {100, 101, 102, 103, 104, 103, 102, 101}},
        {8, 2, {100, 101, 102, 103, 104, 103, 102, 101}},
        {8, 0, {100, 101, 102, 103, 104, -1, -1, -1}},
        {4, 1, {100, 101, 102, 101}},
        {2, 1, {100, 101}},
    };
    for (const Case& c : cases) {
        StartWithBins(c.n);
        std::vector<float> data(2 * static_cast<std::size_t>(c.n), -1.0f);
        EXPECT_EQ(ZOBAR_C_Power(data.data(), c.mirror), 0);
        EXPECT_THAT(std::vector<float>(data.begin(), data.begin() + c.n),
                    ElementsAreArray(c.expected))
            << "n " << c.n << " mirror " << c.mirror;
        EXPECT_THAT(std::vector<float>(data.begin() + c.n, data.end()), ::testing::Each(-1.0f))
            << "complex input beyond N is the caller's";
    }
}

TEST_F(PowerTest, RealInputWithoutMirrorKeepsTheLastSamples) {
    StartWithBins(8);
    // Real input has just N floats, and the five bins replace only the first five, so samples 5, 6
    // and 7 survive.
    std::vector<float> data = {0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(ZOBAR_R_Power(data.data(), 0), 0);
    EXPECT_THAT(data, ElementsAre(100, 101, 102, 103, 104, 5, 6, 7));
}

TEST_F(PowerTest, MirrorCopiesBitPatterns) {
    StartSized(4);
    driver.onCommand[6] = [](RecordingDriver& d) {
        d.Poke(kAreaAddress[0] + 4, 0x7FA00001u);  // a signalling NaN in bin 1
    };
    std::vector<float> data(8, 0.0f);
    EXPECT_EQ(ZOBAR_C_Power(data.data(), 1), 0);
    // With N = 4 the only mirrored slot is 3, taken from bin 1. The bits are compared because a
    // NaN is unequal to itself.
    EXPECT_EQ(Bits(data[3]), 0x7FA00001u);
}

}  // namespace
}  // namespace zadador::testing
