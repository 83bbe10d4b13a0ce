// What each export needs before it touches the board.
#include <functional>
#include <vector>

#include "library_fixture.h"
#include "zadador/zadador.h"

namespace zadador::testing {
namespace {

using ::testing::IsEmpty;
using ::testing::Not;

// Checks how far initialisation must have come before each export may use the board. A table pairs
// every export with the state it needs and a call with valid arguments, and one helper runs the
// whole table against a claimed state. The tests bring the library into a state by Libinit and
// Fftinit calls, some of them failing, and then hand that state to the helper. Since the arguments
// are good, a refusal can only come from the state.
enum class Needs { kStarted, kSized };

struct Export {
    const char* name;
    Needs needs;
    std::function<int(float*)> call;  // given an array large enough for N = 8
};

// The table is a function-local static, built on first use and then shared by all tests. Arguments
// suit N = 8: the 2D cross correlation takes two 8 x 8 complex arrays of 128 floats each, hence d
// + 128. Calls with separate outputs put them at d + 100, clear of the input. A new export needs a
// row here to be covered.
const std::vector<Export>& Exports() {
    static const std::vector<Export> exports = {
        {"ZOBAR_Fftinit", Needs::kStarted, [](float*) { return ZOBAR_Fftinit(8, 1); }},
        {"ZOBAR_Command", Needs::kStarted, [](float*) { return ZOBAR_Command(3); }},
        {"ZOBAR_SetScalar", Needs::kStarted, [](float*) { return ZOBAR_SetScalar(1.0f); }},
        {"ZOBAR_GetScalar", Needs::kStarted, [](float* d) { return ZOBAR_GetScalar(d); }},
        {"ZOBAR_EjectWindow", Needs::kStarted, [](float*) { return ZOBAR_EjectWindow(); }},
        {"ZOBAR_SetRealDatas", Needs::kSized, [](float* d) { return ZOBAR_SetRealDatas(0, 8, d); }},
        {"ZOBAR_GetRealDatas", Needs::kSized, [](float* d) { return ZOBAR_GetRealDatas(0, 8, d); }},
        {"ZOBAR_SetCplxDatas1", Needs::kSized,
         [](float* d) { return ZOBAR_SetCplxDatas1(0, 8, d); }},
        {"ZOBAR_GetCplxDatas1", Needs::kSized,
         [](float* d) { return ZOBAR_GetCplxDatas1(0, 8, d); }},
        {"ZOBAR_SetCplxDatas2", Needs::kSized,
         [](float* d) { return ZOBAR_SetCplxDatas2(0, 8, d, d + 8); }},
        {"ZOBAR_GetCplxDatas2", Needs::kSized,
         [](float* d) { return ZOBAR_GetCplxDatas2(0, 8, d, d + 8); }},
        {"ZOBAR_SetCplxDatas1S", Needs::kSized,
         [](float* d) { return ZOBAR_SetCplxDatas1S(2, 2, d); }},
        {"ZOBAR_SetCplxDatas2S", Needs::kSized,
         [](float* d) { return ZOBAR_SetCplxDatas2S(2, 2, d, d + 4); }},
        {"ZOBAR_GetCplxDatas1S", Needs::kSized,
         [](float* d) { return ZOBAR_GetCplxDatas1S(2, 2, d); }},
        {"ZOBAR_GetCplxDatas2S", Needs::kSized,
         [](float* d) { return ZOBAR_GetCplxDatas2S(2, 2, d, d + 4); }},
        {"ZOBAR_SetFilter", Needs::kSized, [](float* d) { return ZOBAR_SetFilter(d); }},
        {"ZOBAR_SetWindow", Needs::kSized, [](float* d) { return ZOBAR_SetWindow(d); }},
        {"ZOBAR_Rfft", Needs::kSized, [](float* d) { return ZOBAR_Rfft(d); }},
        {"ZOBAR_Cfft", Needs::kSized, [](float* d) { return ZOBAR_Cfft(d); }},
        {"ZOBAR_Ifft", Needs::kSized, [](float* d) { return ZOBAR_Ifft(d); }},
        {"ZOBAR_R_Logpower", Needs::kSized, [](float* d) { return ZOBAR_R_Logpower(d, 1); }},
        {"ZOBAR_C_Logpower", Needs::kSized, [](float* d) { return ZOBAR_C_Logpower(d, 1); }},
        {"ZOBAR_R_Power", Needs::kSized, [](float* d) { return ZOBAR_R_Power(d, 1); }},
        {"ZOBAR_C_Power", Needs::kSized, [](float* d) { return ZOBAR_C_Power(d, 1); }},
        {"ZOBAR_PeakScan", Needs::kSized, [](float* d) { return ZOBAR_PeakScan(d, d + 100); }},
        {"ZOBAR_OverAll", Needs::kSized, [](float* d) { return ZOBAR_OverAll(d, d + 100); }},
        {"ZOBAR_POverAll", Needs::kSized,
         [](float* d) { return ZOBAR_POverAll(d, d + 100, 1, 2); }},
        {"ZOBAR_2D_Rfft", Needs::kSized, [](float* d) { return ZOBAR_2D_Rfft(d, 0); }},
        {"ZOBAR_2D_Cfft", Needs::kSized, [](float* d) { return ZOBAR_2D_Cfft(d, 1); }},
        {"ZOBAR_2D_Ifft", Needs::kSized, [](float* d) { return ZOBAR_2D_Ifft(d, 1); }},
        {"ZOBAR_2D_Cross_corr", Needs::kSized,
         [](float* d) { return ZOBAR_2D_Cross_corr(d, d + 128); }},
    };
    return exports;
}

class ReadinessTest : public LibraryTest {
  protected:
    // Calls every export; expects those that need more than is ready to
    // return 1 without a driver call, and the others to reach the board.
    void ExpectReady(bool started, bool sized) {
        for (const Export& e : Exports()) {
            // Each export gets a fresh array, so the results one call writes do not become the
            // next one's input. 512 floats cover the largest case, which uses 256.
            std::vector<float> data(512, 0.5f);
            driver.ClearRecord();
            // An export that needs a size is not ready merely because the library has started, so
            // each kind looks at its own flag.
            const bool ready = e.needs == Needs::kStarted ? started : sized;
            const int result = e.call(data.data());
            if (ready) {
                EXPECT_EQ(result, 0) << e.name;
                // A return of 0 alone is not enough: an export that did nothing would also return
                // it, so at least one driver call is required.
                EXPECT_THAT(driver.Lines(), Not(IsEmpty())) << e.name;
            } else {
                EXPECT_EQ(result, 1) << e.name;
                EXPECT_THAT(driver.Lines(), IsEmpty()) << e.name;
            }
            // Fftinit is itself in the table and needs only a started library, so it succeeds here
            // and would make the later kSized rows ready. Starting again drops the size. It runs
            // after every kStarted row, which is harmless for the others. When the caller claims a
            // sized library, the size is meant to stay.
            if (started && !sized && e.needs == Needs::kStarted) {
                ZOBAR_Libinit(0, 0);  // ZOBAR_Fftinit has just sized the library
            }
        }
    }
};

TEST_F(ReadinessTest, NothingBeforeLibinit) {
    ExpectReady(false, false);
}

TEST_F(ReadinessTest, NothingAfterAFailingLibinit) {
    // Starting from a fully sized library shows that a failing Libinit takes away readiness that
    // was there before, not just that it grants none.
    StartSized(8);
    driver.runResult = 1;
    EXPECT_EQ(ZOBAR_Libinit(0, 0), 3);
    // The driver works again before the exports are tried, so their refusals come from the
    // library's state and not from a board that still fails.
    driver.runResult = 0;
    ExpectReady(false, false);
}

TEST_F(ReadinessTest, CommandsAndScalarsBetweenLibinitAndFftinit) {
    Start();
    ExpectReady(true, false);
}

TEST_F(ReadinessTest, NoSizeAfterARefusedFftinit) {
    StartSized(8);
    // Fftinit issues command 1, and a refusal makes it return 1. The earlier size of 8 is lost as
    // well, even though the refused call asked for the same size.
    driver.resultFor[1] = 1;
    EXPECT_EQ(ZOBAR_Fftinit(8, 1), 1);
    // With the refusal lifted, the started exports can succeed, among them Fftinit, which needs
    // command 1 to be accepted.
    driver.resultFor.clear();
    ExpectReady(true, false);
}

TEST_F(ReadinessTest, EverythingOnceSized) {
    StartSized(8);
    // The Fftinit row sets the same size of 8 again, so the rows after it still find the size
    // their arguments were made for.
    ExpectReady(true, true);
}

TEST_F(ReadinessTest, ANewLibinitForgetsTheSize) {
    StartSized(8);
    // Only a second start, with no Fftinit after it: the library stays usable for commands and
    // scalars, but the transfers and transforms must refuse.
    Start();
    ExpectReady(true, false);
}

TEST_F(ReadinessTest, VestigialExportsNeedNothing) {
    EXPECT_EQ(voDUZADAZ(), 42);
    // The second call shows that the result does not depend on how often the function has run.
    EXPECT_EQ(voDUZADAZ(), 42);
    EXPECT_EQ(zEZOVIVE, 0);
    VEDEVOVI a;
    VEDEVOVI b;
    // Assignment has to return the left operand itself, not a copy, so addresses are compared.
    EXPECT_EQ(&(a = b), &a);
    EXPECT_THAT(driver.Lines(), IsEmpty());
}

}  // namespace
}  // namespace zadador::testing
