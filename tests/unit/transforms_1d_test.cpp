// One-dimensional transforms: the board accesses from the _areano read to
// the final block read, and where each failure stops.
#include <vector>

#include "frame/board_context.h"
#include "library_fixture.h"
#include "zadador/zadador.h"

namespace zadador::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Runs the real, complex and inverse transforms on a library started with N = 4 and checks the
// board traffic in order. A call reads the area number from the board, waits for idle, uploads,
// issues its commands, waits again and reads 2N floats back over the caller's array. Because that
// block read comes last, a failure at an earlier step leaves the array unchanged. The driver's
// record and its forced results persist between calls, so the loops reset them for each case.
class Transform1dTest : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        StartSized(4);
    }
};

TEST_F(Transform1dTest, RealTransformSequence) {
    // Only the first N = 4 floats are input. The nines fill the rest of the 2N the output needs
    // and must not appear among the writes.
    std::vector<float> data = {1, 2, 3, 4, 9, 9, 9, 9};
    EXPECT_EQ(ZOBAR_Rfft(data.data()), 0);
    // Samples go 8 bytes apart, into the first float of each pair, which is why they are single
    // writes and not a block. Command 18 must come between them and transform command 3.
    EXPECT_THAT(driver.Summary(),
                ElementsAre("read 0x371C -> 0x0", "wait idle", "write 0x10000 <- 0x3F800000",
                            "write 0x10008 <- 0x40000000", "write 0x10010 <- 0x40400000",
                            "write 0x10018 <- 0x40800000", "command 18 -> 0", "command 3 -> 0",
                            "wait idle", "read block 0x10000 count 8"));
}

TEST_F(Transform1dTest, ComplexTransformsDifferOnlyInTheirCommand) {
    struct Case {
        int(ZADADOR_CALL* run)(float*);
        int command;
    };
    for (const Case c : {Case{ZOBAR_Cfft, 3}, Case{ZOBAR_Ifft, 4}}) {
        driver.ClearRecord();
        std::vector<float> data(8, 1.0f);
        EXPECT_EQ(c.run(data.data()), 0);
        EXPECT_THAT(driver.Summary(),
                    ElementsAre("read 0x371C -> 0x0", "wait idle", "write block 0x10000 count 8",
                                "command " + std::to_string(c.command) + " -> 0", "wait idle",
                                "read block 0x10000 count 8"));
    }
}

TEST_F(Transform1dTest, OutputReplacesAllTwoNFloats) {
    // Stands in for the board's work: when command 3 is issued, area 1 receives 10 to 17, so the
    // result shows which area was read and how many floats came back.
    driver.onCommand[3] = [](RecordingDriver& d) {
        for (int k = 0; k < 8; ++k) {
            d.PokeFloat(kAreaAddress[1] + 4 * static_cast<unsigned>(k),
                        10.0f + static_cast<float>(k));
        }
    };
    driver.Poke(kAreanoWord, 1);
    // A float the download missed would still be -1.
    std::vector<float> data(8, -1.0f);
    EXPECT_EQ(ZOBAR_Cfft(data.data()), 0);
    EXPECT_THAT(data, ElementsAre(10, 11, 12, 13, 14, 15, 16, 17));
    EXPECT_EQ(Board().currentArea, 1);
}

TEST_F(Transform1dTest, AreaNumbersFromTheBoard) {
    struct Case {
        std::uint32_t areano;
        int result;
    };
    // Areas 0 to 2 exist. 0xFFFFFFFF would be -1 as a signed number and slip past a check of the
    // upper bound alone.
    for (const Case c : {Case{2, 0}, Case{3, 1}, Case{0xFFFFFFFF, 1}}) {
        driver.ClearRecord();
        driver.Poke(kAreanoWord, c.areano);
        std::vector<float> data(8, 1.0f);
        EXPECT_EQ(ZOBAR_Rfft(data.data()), c.result);
        if (c.result != 0) {
            // A refused number ends the call right after the read, before any wait or upload.
            EXPECT_THAT(driver.Summary(), ElementsAre("read 0x371C -> " + Hex(c.areano)));
        } else {
            EXPECT_EQ(driver.Commands(), (std::vector<std::int32_t>{18, 3}));
            EXPECT_EQ(driver.Calls().back().address, kAreaAddress[2]);
        }
    }
}

TEST_F(Transform1dTest, NullArrayIsRefusedByTheUploadAfterTheAreaRead) {
    for (int(ZADADOR_CALL * run)(float*) : {ZOBAR_Rfft, ZOBAR_Cfft, ZOBAR_Ifft}) {
        driver.ClearRecord();
        EXPECT_EQ(run(nullptr), 1);
        EXPECT_THAT(driver.Summary(), ElementsAre("read 0x371C -> 0x0"));
    }
}

TEST_F(Transform1dTest, AFailedCommandLeavesTheArrayAsItWas) {
    struct Case {
        int(ZADADOR_CALL* run)(float*);
        int failing;
        std::vector<std::int32_t> issued;
    };
    // Each list ends with the failing command. When 18 fails, 3 must not follow.
    const Case cases[] = {{ZOBAR_Rfft, 18, {18}},
                          {ZOBAR_Rfft, 3, {18, 3}},
                          {ZOBAR_Cfft, 3, {3}},
                          {ZOBAR_Ifft, 4, {4}}};
    for (const Case& c : cases) {
        driver.ClearRecord();
        // Assigning the whole map also drops the failure forced by the case before.
        driver.resultFor = {{c.failing, 1}};
        std::vector<float> data = {1, 2, 3, 4, 5, 6, 7, 8};
        const std::vector<float> before = data;
        EXPECT_EQ(c.run(data.data()), 1);
        EXPECT_EQ(driver.Commands(), c.issued);
        EXPECT_EQ(data, before);
        EXPECT_NE(driver.Calls().back().kind, Call::kReadBlock);
    }
}

// A plain TEST with its own start-up, since the fixture starts at N = 4. The registry text must be
// in place before ZOBAR_Libinit, which must succeed before ZOBAR_Fftinit.
TEST(Transform1dSmallestTest, SizeTwoWritesTwoSamplesAndReadsFourFloats) {
    RecordingDriver& driver = RecordingDriver::Get();
    driver.Reset();
    WritePathRegistry("/x");
    ASSERT_EQ(ZOBAR_Libinit(0, 0), 0);
    ASSERT_EQ(ZOBAR_Fftinit(2, 1), 0);
    driver.ClearRecord();
    std::vector<float> data = {1, 2, 0, 0};
    EXPECT_EQ(ZOBAR_Rfft(data.data()), 0);
    EXPECT_THAT(driver.Summary(),
                ElementsAre("read 0x371C -> 0x0", "wait idle", "write 0x10000 <- 0x3F800000",
                            "write 0x10008 <- 0x40000000", "command 18 -> 0", "command 3 -> 0",
                            "wait idle", "read block 0x10000 count 4"));
}

}  // namespace
}  // namespace zadador::testing
