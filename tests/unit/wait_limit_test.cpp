// A board that stops answering: every wait gives up after the configured
// limit, the call returns 1, and the library refuses further work until a
// new start-up.
#include "board/wait_limit.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "library_fixture.h"
#include "zadador/zadador.h"

namespace zadador::testing {
namespace {

using ::testing::IsEmpty;

// The two flags say which stalled wait an operation can run into; the test uses them to skip pairs
// that never meet.
struct Family {
    const char* name;
    bool commands;  // issues a command
    bool waits;     // waits for busy
    std::function<int(float*)> call;
};

// One operation of each family, for N = 8.
const std::vector<Family>& Families() {
    // The calls share one buffer of 512 floats, which is enough for N = 8: the cross-correlation
    // uses the most, two arrays of 2 * 8 * 8 = 128 floats, the second starting at d + 128.
    static const std::vector<Family> families = {
        {"command", true, false, [](float*) { return ZOBAR_Command(3); }},
        {"size", true, true, [](float*) { return ZOBAR_Fftinit(8, 1); }},
        {"scalar", false, true, [](float* d) { return ZOBAR_GetScalar(d); }},
        {"linear", false, true, [](float* d) { return ZOBAR_SetCplxDatas1(0, 8, d); }},
        {"centre-swapped", false, true, [](float* d) { return ZOBAR_GetCplxDatas1S(2, 4, d); }},
        {"tables", true, true, [](float* d) { return ZOBAR_SetFilter(d); }},
        {"transform", true, true, [](float* d) { return ZOBAR_Rfft(d); }},
        {"power", true, true, [](float* d) { return ZOBAR_C_Logpower(d, 1); }},
        {"band", true, true, [](float* d) { return ZOBAR_POverAll(d, d + 100, 1, 3); }},
        {"2-D", true, true, [](float* d) { return ZOBAR_2D_Cfft(d, 1); }},
        {"cross-correlation", true, true, [](float* d) { return ZOBAR_2D_Cross_corr(d, d + 128); }},
    };
    return families;
}

struct StallCase {
    const char* name;
    Stall stall;
    Call::Kind lastKind;
    std::uint32_t lastAddress;  // the poll that ran out
};

// Every test starts with a short limit in the registry, which takes effect only at the next
// start-up, so a test that wants another limit must write it before StartSized.
class WaitLimitTest : public LibraryTest, public ::testing::WithParamInterface<StallCase> {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        WritePathRegistry("/x", "\"TIMEOUT\"=dword:00000014");  // 20 ms
    }
    void TearDown() override {
        // The limit is not tied to the fixture and would otherwise carry over into other tests.
        SetWaitLimitMs(kDefaultWaitLimitMs);
        LibraryTest::TearDown();
    }
};

// Each family goes through three stages: the stalled call gives up, later calls are refused
// without touching the driver, and a new start-up makes the same call succeed.
TEST_P(WaitLimitTest, EveryFamilyGivesUpAndTheLibraryStopsUntilRestarted) {
    const StallCase& c = GetParam();
    for (const Family& f : Families()) {
        // Under kBusyHeld a family must wait for busy, under the two acknowledge stalls it must
        // issue a command. So "scalar" runs only with BusyHeld, and "command" only with the other
        // two.
        if (c.stall == Stall::kBusyHeld ? !f.waits : !f.commands) {
            continue;  // never meets the stalled wait
        }
        driver.Reset();
        StartSized(8);
        // Set after the start-up, which issues commands of its own and would otherwise be the call
        // that gives up.
        driver.stall = c.stall;
        std::vector<float> data(512, 0.5f);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(f.call(data.data()), 1) << f.name;
        const auto waited = std::chrono::steady_clock::now() - start;
        // After the configured 20 ms, and well before the 30 s default.
        EXPECT_GE(waited, std::chrono::milliseconds(20)) << f.name << ": gave up early";
        // An assertion that ends the test, so a limit that is ignored costs one long wait and not
        // one for each remaining family.
        ASSERT_LT(waited, std::chrono::seconds(10)) << f.name << ": the limit was not applied";
        EXPECT_EQ(driver.LastCall().kind, c.lastKind) << f.name << ": nothing after the last poll";
        EXPECT_EQ(driver.LastCall().address, c.lastAddress) << f.name;
        EXPECT_EQ(driver.CallsAfterAStall(), 0u)
            << f.name << ": work went on past the stalled wait";

        // The stall is still on, but the record starts empty: calls refused before they reach the
        // driver leave no line, whereas a new attempt at waiting would show up as polls.
        driver.ClearRecord();
        EXPECT_EQ(f.call(data.data()), 1) << f.name;
        EXPECT_EQ(ZOBAR_Command(3), 1);
        EXPECT_EQ(ZOBAR_SetScalar(1.0f), 1);
        EXPECT_THAT(driver.Lines(), IsEmpty()) << f.name << ": later calls fail fast";

        // The board answers again first, so the restart tests the library's recovery and not
        // another stall. The size is then set anew before the family's call is repeated.
        driver.stall = Stall::kNone;
        EXPECT_EQ(ZOBAR_Libinit(0, 0), 0);
        EXPECT_EQ(ZOBAR_Fftinit(8, 1), 0);
        EXPECT_EQ(f.call(data.data()), 0) << f.name << ": a new start-up brings the library back";
    }
}

// A missing acknowledge and one that never drops are both polled at 0x3604, so they share the
// expected last read; busy is polled at 0x3608.
INSTANTIATE_TEST_SUITE_P(
    Phases, WaitLimitTest,
    ::testing::Values(StallCase{"NoAcknowledge", Stall::kNoAcknowledge, Call::kRead, 0x3604},
                      StallCase{"AcknowledgeHeld", Stall::kAcknowledgeHeld, Call::kRead, 0x3604},
                      StallCase{"BusyHeld", Stall::kBusyHeld, Call::kRead, 0x3608}),
    [](const auto& info) { return std::string(info.param.name); });

// Zero means waiting without end, not giving up at once: each of the three phases of the command
// is held back for 300,000 polls and the call still succeeds.
TEST_F(WaitLimitTest, NoLimitWaitsForALateBoard) {
    WritePathRegistry("/x", "\"TIMEOUT\"=dword:00000000");
    StartSized(8);
    ASSERT_EQ(WaitLimitMs(), 0u);
    driver.ackDelay = 300000;
    driver.dropDelay = 300000;
    driver.busyPolls = 300000;
    std::vector<float> data(16, 1.0f);
    EXPECT_EQ(ZOBAR_Cfft(data.data()), 0);
    // Three delays of 300,000 polls make 900,000 calls, and the transfer itself adds more.
    EXPECT_GT(driver.CallCount(), 900000u);
}

// Runs the same operation on an equally slow board without and with a limit. Checking the time
// must not add, drop or reorder driver calls, so the two records must be identical.
TEST_F(WaitLimitTest, AnsweringBoardSeesTheSameCallsWithALimit) {
    std::vector<std::string> seen[2];
    for (const std::uint32_t limit : {0u, 20u}) {
        // Clears the record and the delays of the previous round, so the start-up meets the same
        // board both times.
        driver.Reset();
        WritePathRegistry("/x", "\"TIMEOUT\"=dword:" + std::to_string(limit));
        StartSized(8);
        driver.ackDelay = 1000;
        driver.busyPolls = 700;
        std::vector<float> data(16, 1.0f);
        EXPECT_EQ(ZOBAR_R_Logpower(data.data(), 1), 0);
        seen[limit == 0 ? 0 : 1] = driver.Lines();
    }
    EXPECT_EQ(seen[0], seen[1]);
}

}  // namespace
}  // namespace zadador::testing
