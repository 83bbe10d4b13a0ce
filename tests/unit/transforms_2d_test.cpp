// Two-dimensional transforms: area 2 always, and the shift acting on the
// spectrum side only.
#include <vector>

#include "frame/board_context.h"
#include "library_fixture.h"
#include "zadador/zadador.h"

namespace zadador::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks the 4 x 4 transforms against a driver whose commands 16 and 17 fill area 2 with numbered
// elements, so each output float tells where it came from. Unshifted data moves as one block,
// while a shift turns the spectrum side into one access per float: the download of a forward
// transform, the upload of an inverse one. These calls do not read the area number from the board.
// Errors, including sizes whose word count overflows, return 1 and leave the caller's buffer
// alone.
class Transform2dTest : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        StartSized(4);
        // The board's "transform" numbers the 16 elements of area 2.
        for (const int code : {16, 17}) {
            // Element k becomes the pair (k, -k) at byte offset 8k, so a swapped pair or a
            // mixed-up half is visible.
            driver.onCommand[code] = [](RecordingDriver& d) {
                for (unsigned k = 0; k < 16; ++k) {
                    d.PokeFloat(kAreaAddress[2] + 8 * k, static_cast<float>(k));
                    d.PokeFloat(kAreaAddress[2] + 8 * k + 4, -static_cast<float>(k));
                }
            };
        }
    }
    // 2 * 4 * 4 floats, one pair for each element.
    std::vector<float> data = std::vector<float>(32, 0.5f);
};

TEST_F(Transform2dTest, ComplexForwardUnshifted) {
    EXPECT_EQ(ZOBAR_2D_Cfft(data.data(), 0), 0);
    EXPECT_THAT(driver.Summary(),
                ElementsAre("wait idle", "write block 0x100000 count 32", "command 16 -> 0",
                            "wait idle", "read block 0x100000 count 32"));
}

TEST_F(Transform2dTest, ShiftedForwardOutputIsCentreSwapped) {
    std::vector<float> natural = data;
    ASSERT_EQ(ZOBAR_2D_Cfft(natural.data(), 0), 0);
    // Any nonzero shift means shifted, negative ones included.
    for (const int shift : {1, -1, 2}) {
        std::vector<float> swapped = data;
        driver.ClearRecord();
        ASSERT_EQ(ZOBAR_2D_Cfft(swapped.data(), shift), 0);
        EXPECT_EQ(driver.Calls().size(), 1 + 1 + 7 + 1 + 32u)  // wait, block, handshake, wait, walk
            << "the shifted download is one read per float";
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                const int from = r * 4 + c;
                // Half the size is added to row and column modulo 4: (1,3) is index 7 and goes to
                // (3,1), index 13. Doing it twice gives the original order.
                const int to = ((r + 2) % 4) * 4 + (c + 2) % 4;
                EXPECT_EQ(swapped[2 * to], natural[2 * from]);
                EXPECT_EQ(swapped[2 * to + 1], natural[2 * from + 1]);
            }
        }
        EXPECT_EQ(swapped[2 * (2 * 4 + 2)], natural[0]);                // (0,0) -> (2,2)
        EXPECT_EQ(swapped[2 * (3 * 4 + 1)], natural[2 * (1 * 4 + 3)]);  // (1,3) -> (3,1)
    }
}

TEST_F(Transform2dTest, RealForwardUploadsRealSlots) {
    EXPECT_EQ(ZOBAR_2D_Rfft(data.data(), 0), 0);
    const std::vector<std::string> summary = driver.Summary();
    // Entry 0 is the wait, 1 to 16 the single writes, 17 and 18 the commands, 19 the wait and 20
    // the block read. The last write is at 15 * 8 = 0x78 from the area's start.
    ASSERT_EQ(summary.size(), 1 + 16 + 2 + 2u);
    EXPECT_EQ(summary[1], "write 0x100000 <- 0x3F000000");
    EXPECT_EQ(summary[16], "write 0x100078 <- 0x3F000000");
    EXPECT_EQ(summary[17], "command 18 -> 0");
    EXPECT_EQ(summary[18], "command 16 -> 0");
    EXPECT_EQ(summary[20], "read block 0x100000 count 32");
    EXPECT_EQ(data[31], -15.0f) << "all 2·N·N floats are written";
}

TEST_F(Transform2dTest, InverseTakesTheShiftOnItsInputOnly) {
    EXPECT_EQ(ZOBAR_2D_Ifft(data.data(), 1), 0);
    const std::vector<std::string> summary = driver.Summary();
    // The shifted upload is 32 single writes at entries 1 to 32, which puts the command at 33 and
    // the block read at 35.
    ASSERT_EQ(summary.size(), 1 + 32 + 1 + 2u);
    EXPECT_EQ(summary[0], "wait idle");
    EXPECT_EQ(summary[33], "command 17 -> 0");
    EXPECT_EQ(summary[35], "read block 0x100000 count 32");
    // data[2] is the real part of element 1. If the output were swapped as well, element 11 would
    // stand there.
    EXPECT_EQ(data[2], 1.0f) << "natural order out";

    driver.ClearRecord();
    EXPECT_EQ(ZOBAR_2D_Ifft(data.data(), 0), 0);
    EXPECT_THAT(driver.Summary(),
                ElementsAre("wait idle", "write block 0x100000 count 32", "command 17 -> 0",
                            "wait idle", "read block 0x100000 count 32"));
}

TEST_F(Transform2dTest, AreaTwoWhateverAreanoSays) {
    // Area 1 is offered so that a call which did consult the word would be caught by the address
    // check or by currentArea.
    driver.Poke(kAreanoWord, 1);
    EXPECT_EQ(ZOBAR_2D_Cfft(data.data(), 0), 0);
    for (const Call& c : driver.Calls()) {
        EXPECT_NE(c.address, kAreanoWord);
    }
    EXPECT_EQ(Board().currentArea, 0);
}

TEST_F(Transform2dTest, FailuresLeaveTheBuffer) {
    struct Case {
        int failing;
        int(ZADADOR_CALL* run)(float*, int);
    };
    for (const Case c : {Case{18, ZOBAR_2D_Rfft}, Case{16, ZOBAR_2D_Rfft}, Case{16, ZOBAR_2D_Cfft},
                         Case{17, ZOBAR_2D_Ifft}}) {
        for (const int shift : {0, 1}) {
            driver.resultFor = {{c.failing, 1}};
            std::vector<float> buffer = data;
            EXPECT_EQ(c.run(buffer.data(), shift), 1);
            EXPECT_EQ(buffer, data);
        }
    }
    // The failure still forced here is for command 17, which this call does not issue, so the 1
    // comes from the null pointer.
    EXPECT_EQ(ZOBAR_2D_Cfft(nullptr, 0), 1);
}

TEST(Transform2dSizeTest, SquaresTooLargeToCountAreRefused) {
    RecordingDriver& driver = RecordingDriver::Get();
    driver.Reset();
    WritePathRegistry("/x");
    ASSERT_EQ(ZOBAR_Libinit(0, 0), 0);
    // The count is 2^31, one more than a signed 32-bit int holds. ZOBAR_Fftinit still accepts N,
    // as N itself fits, so each transform has to refuse on its own.
    ASSERT_EQ(ZOBAR_Fftinit(32768, 1), 0);  // 2 * 32768 * 32768 words
    driver.ClearRecord();
    // Eight floats are enough only because every call must return before touching the buffer.
    std::vector<float> small(8);
    EXPECT_EQ(ZOBAR_2D_Rfft(small.data(), 0), 1);
    EXPECT_EQ(ZOBAR_2D_Cfft(small.data(), 1), 1);
    EXPECT_EQ(ZOBAR_2D_Ifft(small.data(), 0), 1);
    EXPECT_EQ(ZOBAR_2D_Cross_corr(small.data(), small.data()), 1);
    EXPECT_THAT(driver.Lines(), IsEmpty());

    // Here 2N is already 2^31, so the one-dimensional calls have to refuse too.
    ASSERT_EQ(ZOBAR_Fftinit(1 << 30, 1), 0);  // 2N words do not fit either
    driver.ClearRecord();
    EXPECT_EQ(ZOBAR_Cfft(small.data()), 1);
    EXPECT_EQ(ZOBAR_R_Power(small.data(), 0), 1);
    EXPECT_EQ(ZOBAR_PeakScan(small.data(), small.data()), 1);
    EXPECT_THAT(driver.Lines(), IsEmpty());
}

}  // namespace
}  // namespace zadador::testing
