// Linear transfers and scalars: argument checks, layouts and bit patterns.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "library_fixture.h"
#include "zadador/zadador.h"

namespace zadador::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives the scalar and linear transfer calls against a recording driver, then checks both what
// reached board memory and the exact sequence of driver calls. SetUp leaves every test with a
// library started and sized for N = 8, so the transfers find a ready board. Tests seed or inspect
// memory with Poke and Peek, make a call, and compare Summary or Lines with the expected accesses.
// The driver keeps memory and record apart: ClearRecord drops the calls logged so far, but data
// uploaded earlier is still there for the download that follows.
class LinearTransferTest : public LibraryTest {
  protected:
    // The base fixture has to be set up first, because StartSized works through the driver and
    // library state that it prepares.
    void SetUp() override {
        LibraryTest::SetUp();
        StartSized(8);
    }
};

TEST_F(LinearTransferTest, ScalarsMoveBitForBit) {
    EXPECT_EQ(ZOBAR_SetScalar(1.5f), 0);
    // The word is compared as an integer: 1.5f is 0x3FC00000, so a conversion to an integer or a
    // rounding on the way would show.
    EXPECT_EQ(driver.Peek(kCnssclWord), 0x3FC00000u);

    driver.Poke(kOutsclWord, 0xBF800000u);
    float value = 0;
    EXPECT_EQ(ZOBAR_GetScalar(&value), 0);
    EXPECT_EQ(value, -1.0f);

    // Sending this value through arithmetic or a wider float type could set its quiet bit, giving
    // 0x7FE00001. The check below goes through Bits because a NaN never compares equal, not even
    // to itself.
    driver.Poke(kOutsclWord, 0x7FA00001u);  // a signalling NaN keeps its payload
    EXPECT_EQ(ZOBAR_GetScalar(&value), 0);
    EXPECT_EQ(Bits(value), 0x7FA00001u);

    // Without this the reads made above would still be in the record, and the empty check could
    // not show that the null call made none.
    driver.ClearRecord();
    EXPECT_EQ(ZOBAR_GetScalar(nullptr), 1);
    EXPECT_THAT(driver.Lines(), IsEmpty());
}

// One refused call. The function gets a valid array, so a case passes nullptr itself where the
// pointer is what it tests, and the name identifies the case when an expectation fails.
struct Rejected {
    const char* name;
    std::function<int(float*)> call;
};

TEST_F(LinearTransferTest, BadArgumentsTouchNothing) {
    driver.busyPolls = 1;  // a wait would show as a read
    // Valid areas are 0 to 2, so -1 and 3 sit just outside both ends. A complex element takes two
    // words: 1 << 30 elements need 2^31 words, one more than the largest int, 2147483647. Doubling
    // the most negative int overflows too, and a wrapped product of 0 could pass for an empty
    // transfer.
    const Rejected cases[] = {
        {"set real null", [](float*) { return ZOBAR_SetRealDatas(0, 4, nullptr); }},
        {"set real area -1", [](float* d) { return ZOBAR_SetRealDatas(-1, 4, d); }},
        {"set real area 3", [](float* d) { return ZOBAR_SetRealDatas(3, 4, d); }},
        {"get real null area 3", [](float*) { return ZOBAR_GetRealDatas(3, 4, nullptr); }},
        {"get real area -1", [](float* d) { return ZOBAR_GetRealDatas(-1, 4, d); }},
        {"set cplx1 null", [](float*) { return ZOBAR_SetCplxDatas1(0, 4, nullptr); }},
        {"set cplx1 area 3", [](float* d) { return ZOBAR_SetCplxDatas1(3, 4, d); }},
        {"get cplx1 null", [](float*) { return ZOBAR_GetCplxDatas1(0, 4, nullptr); }},
        {"get cplx1 area -1", [](float* d) { return ZOBAR_GetCplxDatas1(-1, 4, d); }},
        {"set cplx2 im null", [](float* d) { return ZOBAR_SetCplxDatas2(0, 4, d, nullptr); }},
        {"set cplx2 re null", [](float* d) { return ZOBAR_SetCplxDatas2(0, 4, nullptr, d); }},
        {"set cplx2 area 3", [](float* d) { return ZOBAR_SetCplxDatas2(3, 4, d, d); }},
        {"get cplx2 im null", [](float* d) { return ZOBAR_GetCplxDatas2(0, 4, d, nullptr); }},
        {"get cplx2 area -1", [](float* d) { return ZOBAR_GetCplxDatas2(-1, 4, d, d); }},
        // Word counts that a signed 32-bit int cannot hold.
        {"set cplx1 huge", [](float* d) { return ZOBAR_SetCplxDatas1(0, 1 << 30, d); }},
        {"get cplx1 huge", [](float* d) { return ZOBAR_GetCplxDatas1(0, 1 << 30, d); }},
        {"get cplx1 most negative",
         [](float* d) { return ZOBAR_GetCplxDatas1(0, std::numeric_limits<int>::min(), d); }},
    };
    for (const Rejected& c : cases) {
        std::vector<float> data(16, 1.0f);
        EXPECT_EQ(c.call(data.data()), 1) << c.name;
    }
    // Checked once after the loop, so a single driver call from any of the cases fails the test.
    EXPECT_THAT(driver.Lines(), IsEmpty());
}

TEST_F(LinearTransferTest, RealUploadFillsRealSlotsRealDownloadReadsPacked) {
    const float data[3] = {1.0f, 2.0f, 3.0f};
    // Each real value goes to the real half of a two-word element, so addresses advance by 8
    // bytes: value i lands at 0x20000 + 8 * i. Command 18 follows the last write, and its reply
    // decides the return value.
    EXPECT_EQ(ZOBAR_SetRealDatas(1, 3, data), 0);
    EXPECT_THAT(driver.Summary(), ElementsAre("wait idle", "write 0x20000 <- 0x3F800000",
                                              "write 0x20008 <- 0x40000000",
                                              "write 0x20010 <- 0x40400000", "command 18 -> 0"));
    EXPECT_FALSE(driver.Touched(0x20004));
    EXPECT_FALSE(driver.Touched(0x2000C));

    float back[3] = {};
    driver.ClearRecord();
    // The download does not undo the upload's spacing. It reads three consecutive words, so it
    // covers offsets 0, 4 and 8 and never reaches the third value at offset 16.
    EXPECT_EQ(ZOBAR_GetRealDatas(1, 3, back), 0);
    EXPECT_THAT(driver.Summary(), ElementsAre("wait idle", "read block 0x20000 count 3"));
    EXPECT_EQ(back[0], 1.0f);  // offset 0
    EXPECT_EQ(back[1], 0.0f);  // offset 4, an imaginary slot
    EXPECT_EQ(back[2], 2.0f);  // offset 8
}

TEST_F(LinearTransferTest, RealUploadWithNoValuesStillAnnouncesThem) {
    const float data[1] = {1.0f};
    // A count of zero or below skips the write loop but not the wait or command 18, so the call
    // can still fail through the board's reply.
    for (const int count : {0, -3}) {
        driver.ClearRecord();
        EXPECT_EQ(ZOBAR_SetRealDatas(0, count, data), 0);
        EXPECT_THAT(driver.Summary(), ElementsAre("wait idle", "command 18 -> 0"));
    }
    // The board's own code is not passed on: a reply of 2 comes back as 1.
    driver.resultFor[18] = 2;
    EXPECT_EQ(ZOBAR_SetRealDatas(0, 0, data), 1);
}

TEST_F(LinearTransferTest, RealUploadFailsWhenTheBoardRefusesIt) {
    const float data[2] = {1.0f, 2.0f};
    driver.resultFor[18] = -1;
    EXPECT_EQ(ZOBAR_SetRealDatas(0, 2, data), 1);
    // The writes come before the command, so a refusal cannot take them back. The second value
    // sits 8 bytes into the area.
    EXPECT_EQ(driver.PeekFloat(kAreaAddress[0] + 8), 2.0f) << "the words written stay";
}

TEST_F(LinearTransferTest, InterleavedTransfersAreOneBlock) {
    const float data[4] = {1.0f, -2.0f, 3.0f, -4.0f};
    // Two interleaved elements are four floats already in board order, so they can move as one
    // block of count 4 rather than word by word.
    EXPECT_EQ(ZOBAR_SetCplxDatas1(2, 2, data), 0);
    EXPECT_THAT(driver.Summary(), ElementsAre("wait idle", "write block 0x100000 count 4"));
    driver.ClearRecord();
    float back[4] = {};
    EXPECT_EQ(ZOBAR_GetCplxDatas1(2, 2, back), 0);
    EXPECT_THAT(driver.Summary(), ElementsAre("wait idle", "read block 0x100000 count 4"));
    EXPECT_EQ(std::memcmp(back, data, sizeof data), 0);
}

TEST_F(LinearTransferTest, InterleavedUploadIgnoresTheDriversResult) {
    // Callers get 0 even when the block write reports 1, so the return value of this upload tells
    // nothing about the driver's result.
    driver.writeBlockResult = 1;
    const float data[2] = {1.0f, 2.0f};
    EXPECT_EQ(ZOBAR_SetCplxDatas1(0, 1, data), 0);
}

TEST_F(LinearTransferTest, SplitTransfersAreTwoWordsPerElement) {
    const float re[2] = {1.0f, 3.0f};
    const float im[2] = {2.0f, 4.0f};
    // Separate arrays cannot go out as one block. The loop alternates re[i] and im[i], so element
    // 1 takes 0x10008 and 0x1000C.
    EXPECT_EQ(ZOBAR_SetCplxDatas2(0, 2, re, im), 0);
    EXPECT_THAT(
        driver.Summary(),
        ElementsAre("wait idle", "write 0x10000 <- 0x3F800000", "write 0x10004 <- 0x40000000",
                    "write 0x10008 <- 0x40400000", "write 0x1000C <- 0x40800000"));
    driver.ClearRecord();
    float re2[2] = {};
    float im2[2] = {};
    EXPECT_EQ(ZOBAR_GetCplxDatas2(0, 2, re2, im2), 0);
    EXPECT_THAT(driver.Summary(),
                ElementsAre("wait idle", "read 0x10000 -> 0x3F800000", "read 0x10004 -> 0x40000000",
                            "read 0x10008 -> 0x40400000", "read 0x1000C -> 0x40800000"));
}

TEST_F(LinearTransferTest, RoundTripsAcrossLayouts) {
    const float interleaved[6] = {1, 2, 3, 4, 5, 6};
    // Both layouts share one board format, so data sent by one call can be read by the other: 1..6
    // interleaved splits into re 1, 3, 5 and im 2, 4, 6. The second half of the test goes the
    // opposite way.
    ASSERT_EQ(ZOBAR_SetCplxDatas1(1, 3, interleaved), 0);
    float re[3] = {};
    float im[3] = {};
    ASSERT_EQ(ZOBAR_GetCplxDatas2(1, 3, re, im), 0);
    EXPECT_THAT(re, ElementsAre(1, 3, 5));
    EXPECT_THAT(im, ElementsAre(2, 4, 6));

    const float re2[2] = {-1, -3};
    const float im2[2] = {-2, -4};
    ASSERT_EQ(ZOBAR_SetCplxDatas2(0, 2, re2, im2), 0);
    float back[4] = {};
    ASSERT_EQ(ZOBAR_GetCplxDatas1(0, 2, back), 0);
    EXPECT_THAT(back, ElementsAre(-1, -2, -3, -4));
}

TEST_F(LinearTransferTest, WordLoopsMoveNothingForCountsBelowOne) {
    float re[1] = {};
    float im[1] = {};
    EXPECT_EQ(ZOBAR_SetCplxDatas2(0, 0, re, im), 0);
    EXPECT_EQ(ZOBAR_GetCplxDatas2(0, -1, re, im), 0);
    // One wait for each call and nothing else: the wait comes before the loop looks at the count.
    // Unlike the real upload, no command follows.
    EXPECT_THAT(driver.Summary(), ElementsAre("wait idle", "wait idle"));
}

}  // namespace
}  // namespace zadador::testing
