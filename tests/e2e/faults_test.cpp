// Fault injection through the real library: failing driver steps, failing
// board commands, other data areas, a slow board and a stalled one.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "library_fixture.h"

namespace {

using e2e::Library;

// The expected codes are the start-up results, one row for each of 1 to 5. The last two rows set
// no fault and pin the board number's upper limit: 16 gives 4, while 15 still starts.
TEST_F(Library, LibinitReportsTheFailedStep) {
    const struct {
        const char* setting;
        int board;
        int code;
    } cases[] = {
        {"open=1", 0, 1}, {"boardopen=0", 0, 2}, {"run=1", 0, 3},
        {"load=1", 0, 5}, {"", 16, 4},           {"", 15, 0},
    };
    for (const auto& c : cases) {
        // Each row starts from a reset emulator so that the fault of the row before cannot decide
        // its result; the plan setting therefore has to be given again every time.
        vizi_emu_reset();
        ASSERT_EQ(vizi_emu_configure((std::string("plan=estimate;") + c.setting).c_str()), 0);
        EXPECT_EQ(ZOBAR_Libinit(c.board, 0), c.code) << c.setting << " board " << c.board;
    }
}

TEST_F(Library, NothingReachesTheBoardBeforeInitialisation) {
    std::vector<float> data(64, 1.0f);
    // A failed Libinit leaves the library not ready, whatever ran before.
    ASSERT_EQ(vizi_emu_configure("open=1"), 0);
    ASSERT_EQ(ZOBAR_Libinit(0, 0), 1);
    // The driver opens normally again from here, so the refusals below can only come from the
    // library's own state and not from the fault.
    ASSERT_EQ(vizi_emu_configure("open=auto"), 0);
    // An unchanged call count shows that a refusal came before any driver call, which the return
    // value of 1 alone could not tell.
    const auto calls = vizi_emu_call_count();
    EXPECT_EQ(ZOBAR_Cfft(data.data()), 1);
    EXPECT_EQ(ZOBAR_Fftinit(16, 1), 1);
    EXPECT_EQ(vizi_emu_call_count(), calls);
    ASSERT_EQ(ZOBAR_Libinit(0, 1), 0);
    // A second baseline is needed because the successful start-up made driver calls of its own.
    const auto ready = vizi_emu_call_count();
    EXPECT_EQ(ZOBAR_Cfft(data.data()), 1) << "no size yet";
    EXPECT_EQ(ZOBAR_2D_Cfft(data.data(), 0), 1) << "no size yet";
    EXPECT_EQ(vizi_emu_call_count(), ready);
    EXPECT_EQ(ZOBAR_Fftinit(12, 1), 1) << "not a power of two";
    EXPECT_EQ(ZOBAR_Fftinit(16, 3), 1) << "no such mode";
    // A valid size and mode are accepted straight after two refused ones, without another Libinit.
    EXPECT_EQ(ZOBAR_Fftinit(16, 1), 0);
    EXPECT_EQ(ZOBAR_Cfft(data.data()), 0);
}

// Each operation family with its board command forced to fail.
TEST_F(Library, AFailingCommandFailsEveryOperationFamily) {
    // A constant initialised from a literal, which lets the lambdas with an empty capture list
    // pass n by value. Made a run-time value, it would have to be captured there.
    const int n = 16;
    std::vector<float> a(2 * n * n + 8, 0.5f), b(2 * n * n + 8, 0.25f);
    float result = 0;
    const struct {
        // The board command forced to fail, which need not be the first one the operation issues.
        // R_Logpower fails at 5, the last of its chain, while C_Power already stops at 3, its
        // transform. Rfft fails at 18, inside the real upload, before its transform command is
        // issued.
        int code;
        const char* what;
        std::function<int()> op;
    } cases[] = {
        {1, "Fftinit", [] { return ZOBAR_Fftinit(n, 1); }},
        {18, "Rfft", [&] { return ZOBAR_Rfft(a.data()); }},
        {3, "Cfft", [&] { return ZOBAR_Cfft(a.data()); }},
        {4, "Ifft", [&] { return ZOBAR_Ifft(a.data()); }},
        {6, "R_Power", [&] { return ZOBAR_R_Power(a.data(), 0); }},
        {5, "R_Logpower", [&] { return ZOBAR_R_Logpower(a.data(), 1); }},
        {3, "C_Power", [&] { return ZOBAR_C_Power(a.data(), 0); }},
        {5, "C_Logpower", [&] { return ZOBAR_C_Logpower(a.data(), 0); }},
        {9, "OverAll", [&] { return ZOBAR_OverAll(a.data(), &result); }},
        {10, "POverAll from", [&] { return ZOBAR_POverAll(a.data(), &result, 1, 4); }},
        {11, "POverAll to", [&] { return ZOBAR_POverAll(a.data(), &result, 1, 4); }},
        {12, "POverAll", [&] { return ZOBAR_POverAll(a.data(), &result, 1, 4); }},
        {13, "PeakScan", [&] { return ZOBAR_PeakScan(a.data(), &result); }},
        {14, "SetWindow", [&] { return ZOBAR_SetWindow(a.data()); }},
        {15, "EjectWindow", [] { return ZOBAR_EjectWindow(); }},
        {19, "SetFilter", [&] { return ZOBAR_SetFilter(a.data()); }},
        {18, "2D_Rfft", [&] { return ZOBAR_2D_Rfft(a.data(), 0); }},
        {16, "2D_Cfft", [&] { return ZOBAR_2D_Cfft(a.data(), 1); }},
        {17, "2D_Ifft", [&] { return ZOBAR_2D_Ifft(a.data(), 0); }},
        {34, "2D_Cross_corr", [&] { return ZOBAR_2D_Cross_corr(a.data(), b.data()); }},
        {18, "SetRealDatas", [&] { return ZOBAR_SetRealDatas(0, n, a.data()); }},
    };
    start(n, 1);
    // Each operation runs twice, with its command failing and then restored, so a failed command
    // must not leave the library unusable. The operations overwrite a and b as they go, which is
    // harmless because only return codes are compared.
    for (const auto& c : cases) {
        const std::string forced = "result." + std::to_string(c.code) + "=1";
        ASSERT_EQ(vizi_emu_configure(forced.c_str()), 0);
        EXPECT_EQ(c.op(), 1) << c.what << " with " << forced;
        const std::string undo = "result." + std::to_string(c.code) + "=auto";
        ASSERT_EQ(vizi_emu_configure(undo.c_str()), 0);
        EXPECT_EQ(c.op(), 0) << c.what << " once the board answers again";
    }
    // The raw command entry passes the board's result through, whereas the operations above turn a
    // non-zero result into 1.
    ASSERT_EQ(vizi_emu_configure("result.77=5"), 0);
    EXPECT_EQ(ZOBAR_Command(77), 5) << "the result word, unchanged";
    EXPECT_EQ(ZOBAR_Command(78), 4) << "unknown to the board program";
}

// Size 1024 takes the path where the host does the multiplication. Command 17 is the
// two-dimensional inverse, so the failure comes from the last transform, after the forward ones
// have succeeded.
TEST_F(Library, HostPathOfCrossCorrelationFailsWithItsInverse) {
    std::vector<float> a(2 * 1024 * 1024, 0.5f), b(2 * 1024 * 1024, 0.25f);
    start(1024, 2);
    ASSERT_EQ(vizi_emu_configure("result.17=1"), 0);
    EXPECT_EQ(ZOBAR_2D_Cross_corr(a.data(), b.data()), 1);
}

// The table uploads examine the result of their block write, unlike the area transfers, so this
// fault shows up in their return values. For size 32 the window takes 32 floats and the filter 17.
TEST_F(Library, FailingTableWriteFailsWindowAndFilter) {
    start(32, 1);
    std::vector<float> table(32, 1.0f);
    ASSERT_EQ(vizi_emu_configure("writeblock=1"), 0);
    EXPECT_EQ(ZOBAR_SetWindow(table.data()), 1);
    EXPECT_EQ(ZOBAR_SetFilter(table.data()), 1);
}

// The 1-D operations follow _areano; 2-D work stays in area 2.
TEST_F(Library, DataAreaFollowsAreano) {
    const int n = 64;
    const auto x = e2e::random_floats(2 * n, 31);
    // Left unscaled because mode 1 does not divide the forward transform by N; the slow-board test
    // uses mode 2 and scales its reference.
    auto want = reference::dft(reference::to_complex(x.data(), n), -1);
    for (const int area : {1, 2, 3, -1}) {
        SCOPED_TRACE(testing::Message() << "areano " << area);
        vizi_emu_reset();
        ASSERT_EQ(vizi_emu_configure(("plan=estimate;areano=" + std::to_string(area)).c_str()), 0);
        start(n, 1);
        auto data = x;
        float result = 0;
        // 3 and -1 lie just past either end of the valid areas 0..2. The operation still reads the
        // number, and the upload then refuses it.
        if (area < 0 || area > 2) {
            EXPECT_EQ(ZOBAR_Cfft(data.data()), 1);
            EXPECT_EQ(ZOBAR_Rfft(data.data()), 1);
            EXPECT_EQ(ZOBAR_C_Power(data.data(), 0), 1);
            EXPECT_EQ(ZOBAR_OverAll(data.data(), &result), 1);
            EXPECT_EQ(ZOBAR_PeakScan(data.data(), &result), 1);
            std::vector<float> square(2 * n * n, 1.0f);
            EXPECT_EQ(ZOBAR_2D_Cfft(square.data(), 0), 0) << "2-D ignores _areano";
            continue;
        }
        ASSERT_EQ(ZOBAR_Cfft(data.data()), 0);
        EXPECT_LE(reference::relative_error(reference::to_complex(data.data(), n), want),
                  e2e::tolerance(n));
        // The transform worked in place, so the input has to be restored first. The real upload
        // then takes only the first 64 of the 128 floats.
        data = x;
        ASSERT_EQ(ZOBAR_R_Power(data.data(), 0), 0);
        const auto real_spectrum = reference::dft(e2e::from_real(x.data(), n), -1);
        // The 1 in the tolerance keeps it from vanishing for a tiny bin, and for large powers it
        // is in effect relative: a power of 99 allows 0.01.
        EXPECT_NEAR(data[3], std::norm(real_spectrum[3]), 1e-4 * (1 + std::norm(real_spectrum[3])));
    }
}

TEST_F(Library, SlowBoardStillAnswers) {
    const int n = 256;
    // The first three rows slow one phase each, and the last slows all three at once by different
    // amounts.
    for (const char* slow :
         {"ackdelay=40", "dropdelay=25", "busydelay=30", "ackdelay=7;dropdelay=9;busydelay=11"}) {
        SCOPED_TRACE(slow);
        vizi_emu_reset();
        ASSERT_EQ(vizi_emu_configure((std::string("plan=estimate;") + slow).c_str()), 0);
        start(n, 2);
        const auto x = e2e::random_floats(2 * n, 41);
        auto data = x;
        ASSERT_EQ(ZOBAR_Cfft(data.data()), 0);
        auto want = reference::dft(reference::to_complex(x.data(), n), -1);
        // Mode 2 divides the forward result by N, here 256, so the reference must be scaled alike.
        e2e::scale(want, 1.0 / n);
        EXPECT_LE(reference::relative_error(reference::to_complex(data.data(), n), want),
                  e2e::tolerance(n));
        float peak = 0;
        // PeakScan uploads N + 2 complex values, hence 2n + 4 floats. The temporary vector lives
        // until the call has returned, so its pointer stays valid.
        EXPECT_EQ(ZOBAR_PeakScan(e2e::random_floats(2 * n + 4, 42).data(), &peak), 0);
    }
}

// A board that stops answering makes the waiting call fail after the
// configured limit of 100 ms instead of hanging, in both run modes: well
// within 10 s, where the 30 s default would run out much later. The library
// then refuses work without touching the board until a new start-up.
class StalledBoard : public testing::Test {
  protected:
    // The dword is hexadecimal: 64 there is 100, the limit in milliseconds. One installation
    // serves the whole suite.
    static void SetUpTestSuite() { install_ = new e2e::Install("\"TIMEOUT\"=dword:00000064\n"); }
    static void TearDownTestSuite() {
        delete install_;
        install_ = nullptr;
    }
    // Runs even when an ASSERT leaves the test early, so a stall still in force does not reach the
    // next test.
    void TearDown() override { vizi_emu_reset(); }
    static e2e::Install* install_;
};

e2e::Install* StalledBoard::install_ = nullptr;

TEST_F(StalledBoard, WaitingCallFailsWithinTheLimitAndLibinitRecovers) {
    for (const char* stall : {"stall=ack", "stall=drop", "stall=busy"}) {
        SCOPED_TRACE(stall);
        vizi_emu_reset();
        ASSERT_EQ(vizi_emu_configure("plan=estimate"), 0);
        ASSERT_EQ(ZOBAR_Libinit(0, 0), 0);
        ASSERT_EQ(ZOBAR_Fftinit(64, 1), 0);
        std::vector<float> data(128, 1.0f);
        // Set only after the start-up, since Fftinit issues a board command too and would
        // otherwise be the call that runs out of time.
        ASSERT_EQ(vizi_emu_configure(stall), 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ZOBAR_Cfft(data.data()), 1);
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10))
            << "the configured 100 ms limit, not the 30 s default";
        // Counted after the failed call, which did reach the board; the repeat must add nothing to
        // it.
        const auto calls = vizi_emu_call_count();
        EXPECT_EQ(ZOBAR_Cfft(data.data()), 1) << "not ready after a wait ran out";
        EXPECT_EQ(vizi_emu_call_count(), calls) << "nothing reaches the board";
        // The stall is lifted first because both start-up calls need an answering board. The final
        // transform then shows that the library has fully recovered.
        ASSERT_EQ(vizi_emu_configure("stall=none"), 0);
        ASSERT_EQ(ZOBAR_Libinit(0, 0), 0);
        ASSERT_EQ(ZOBAR_Fftinit(64, 1), 0);
        EXPECT_EQ(ZOBAR_Cfft(data.data()), 0);
    }
}

}  // namespace
