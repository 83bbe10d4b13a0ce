// frame/, the entry points: every export, what it needs to be ready, and
// the routine that does the work. Each call passes the readiness guard:
// refused with 1, before any driver call, when the library is not ready for
// it, and failed with 1 when the board stops answering during the call.
#include "board/command_channel.h"
#include "frame/initialisation.h"
#include "frame/readiness.h"
#include "ops/operations.h"
#include "transfer/transfers.h"
#include "zadador/zadador.h"

namespace zadador {
namespace {

// The board layer reports a wait that ran out (board/command_channel.h);
// here it makes the library not ready.
bool BoardStillAnswers() {
    if (TakeUnansweredWait()) {
        LoseReadiness();
        return false;
    }
    return true;
}

template <class Work>
int Guarded(Need need, Work work) {
    if (!BoardStillAnswers() || !Satisfies(need)) {
        return 1;
    }
    const int result = work();
    return BoardStillAnswers() && Satisfies(need) ? result : 1;
}

}  // namespace
}  // namespace zadador

using zadador::Guarded;
using zadador::Need;
namespace ops = zadador::ops;
namespace transfer = zadador::transfer;

extern "C" {

// clang-format off
int ZADADOR_CALL ZOBAR_Libinit(int board, int variant) { return zadador::Libinit(board, variant); }
// Asks only for kStarted, since this call is what establishes the size. A size of 1000 halves to
// 125, which is odd, so it is rejected before anything changes and an earlier size stays in force.
// A command that fails later leaves the state at kStarted, and the kSized exports are then refused
// until another call here succeeds.
int ZADADOR_CALL ZOBAR_Fftinit(int size, int mode) { return Guarded(Need::kStarted, [&] { return zadador::Fftinit(size, mode); }); }
// Goes straight to the handshake without the WaitIdle that Fftinit does first. A return of 1 can
// be the board's own result word as well as a refusal or a timeout.
int ZADADOR_CALL ZOBAR_Command(int code) { return Guarded(Need::kStarted, [&] { return zadador::IssueCommand(code); }); }

int ZADADOR_CALL ZOBAR_SetScalar(float value) { return Guarded(Need::kStarted, [&] { return transfer::SetScalar(value); }); }
// On a refusal the routine does not run, so the caller's value keeps what it held.
int ZADADOR_CALL ZOBAR_GetScalar(float* value) { return Guarded(Need::kStarted, [&] { return transfer::GetScalar(value); }); }
// Fftinit reads the area addresses just before MarkSized, so at kSized areaAddress holds what the
// board gave for the current size. The guard looks at readiness alone; area, count and data reach
// the transfer routine as given.
int ZADADOR_CALL ZOBAR_SetRealDatas(int area, int count, const float* data) { return Guarded(Need::kSized, [&] { return transfer::SetRealDatas(area, count, data); }); }
int ZADADOR_CALL ZOBAR_GetRealDatas(int area, int count, float* data) { return Guarded(Need::kSized, [&] { return transfer::GetRealDatas(area, count, data); }); }
int ZADADOR_CALL ZOBAR_SetCplxDatas1(int area, int count, const float* data) { return Guarded(Need::kSized, [&] { return transfer::SetCplxDatas1(area, count, data); }); }
int ZADADOR_CALL ZOBAR_GetCplxDatas1(int area, int count, float* data) { return Guarded(Need::kSized, [&] { return transfer::GetCplxDatas1(area, count, data); }); }
int ZADADOR_CALL ZOBAR_SetCplxDatas2(int area, int count, const float* re, const float* im) { return Guarded(Need::kSized, [&] { return transfer::SetCplxDatas2(area, count, re, im); }); }
int ZADADOR_CALL ZOBAR_GetCplxDatas2(int area, int count, float* re, float* im) { return Guarded(Need::kSized, [&] { return transfer::GetCplxDatas2(area, count, re, im); }); }

int ZADADOR_CALL ZOBAR_SetCplxDatas1S(int area, int edge, const float* data) { return Guarded(Need::kSized, [&] { return transfer::SetCplxDatas1S(area, edge, data); }); }
int ZADADOR_CALL ZOBAR_SetCplxDatas2S(int area, int edge, const float* re, const float* im) { return Guarded(Need::kSized, [&] { return transfer::SetCplxDatas2S(area, edge, re, im); }); }
int ZADADOR_CALL ZOBAR_GetCplxDatas1S(int area, int edge, float* data) { return Guarded(Need::kSized, [&] { return transfer::GetCplxDatas1S(area, edge, data); }); }
int ZADADOR_CALL ZOBAR_GetCplxDatas2S(int area, int edge, float* re, float* im) { return Guarded(Need::kSized, [&] { return transfer::GetCplxDatas2S(area, edge, re, im); }); }

// The filter and window table addresses are also read by Fftinit, so they are known once kSized
// holds.
int ZADADOR_CALL ZOBAR_SetFilter(const float* table) { return Guarded(Need::kSized, [&] { return ops::SetFilter(table); }); }
int ZADADOR_CALL ZOBAR_SetWindow(const float* table) { return Guarded(Need::kSized, [&] { return ops::SetWindow(table); }); }
// Takes no table and needs no size, so it is accepted between ZOBAR_Libinit and ZOBAR_Fftinit,
// where ZOBAR_SetWindow is refused.
int ZADADOR_CALL ZOBAR_EjectWindow(void) { return Guarded(Need::kStarted, [&] { return ops::EjectWindow(); }); }

int ZADADOR_CALL ZOBAR_Rfft(float* data) { return Guarded(Need::kSized, [&] { return ops::Rfft(data); }); }
int ZADADOR_CALL ZOBAR_Cfft(float* data) { return Guarded(Need::kSized, [&] { return ops::Cfft(data); }); }
int ZADADOR_CALL ZOBAR_Ifft(float* data) { return Guarded(Need::kSized, [&] { return ops::Ifft(data); }); }

int ZADADOR_CALL ZOBAR_R_Logpower(float* data, int mirror) { return Guarded(Need::kSized, [&] { return ops::RLogpower(data, mirror); }); }
int ZADADOR_CALL ZOBAR_C_Logpower(float* data, int mirror) { return Guarded(Need::kSized, [&] { return ops::CLogpower(data, mirror); }); }
int ZADADOR_CALL ZOBAR_R_Power(float* data, int mirror) { return Guarded(Need::kSized, [&] { return ops::RPower(data, mirror); }); }
int ZADADOR_CALL ZOBAR_C_Power(float* data, int mirror) { return Guarded(Need::kSized, [&] { return ops::CPower(data, mirror); }); }

// The return value is only a status and the refused path never touches result, so callers must
// check for 0 before reading it.
int ZADADOR_CALL ZOBAR_PeakScan(const float* data, float* result) { return Guarded(Need::kSized, [&] { return ops::PeakScan(data, result); }); }
int ZADADOR_CALL ZOBAR_OverAll(const float* data, float* result) { return Guarded(Need::kSized, [&] { return ops::OverAll(data, result); }); }
int ZADADOR_CALL ZOBAR_POverAll(const float* data, float* result, int from, int to) { return Guarded(Need::kSized, [&] { return ops::POverAll(data, result, from, to); }); }

int ZADADOR_CALL ZOBAR_2D_Rfft(float* data, int shift) { return Guarded(Need::kSized, [&] { return ops::Rfft2d(data, shift); }); }
int ZADADOR_CALL ZOBAR_2D_Cfft(float* data, int shift) { return Guarded(Need::kSized, [&] { return ops::Cfft2d(data, shift); }); }
int ZADADOR_CALL ZOBAR_2D_Ifft(float* data, int shift) { return Guarded(Need::kSized, [&] { return ops::Ifft2d(data, shift); }); }

// After a timeout here or in another guarded call, ZOBAR_Libinit must succeed again, and then
// ZOBAR_Fftinit too, because MarkStarted leaves no size ready.
int ZADADOR_CALL ZOBAR_2D_Cross_corr(float* first, float* second) { return Guarded(Need::kSized, [&] { return ops::CrossCorr2d(first, second); }); }
// clang-format on

}  // extern "C"
