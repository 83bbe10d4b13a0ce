// Band measures and the peak scan: a complex spectrum goes up, one float
// comes back from the output scalar.
#include "board/command_channel.h"
#include "board/commands.h"
#include "ops/operations.h"
#include "ops/recipes.h"
#include "transfer/transfers.h"

namespace zadador::ops {

int OverAll(const float* data, float* result) {
    if (data == nullptr || result == nullptr) {
        return 1;
    }
    return Run(kOverAll, {data, nullptr, result});
}

int PeakScan(const float* data, float* result) {
    if (data == nullptr || result == nullptr) {
        return 1;
    }
    return Run(kPeakScan, {data, nullptr, result});
}

// Both bounds go to the board, each as the nearest float, before data is
// looked at; a null result still runs the whole operation (the final scalar
// read then refuses it) and returns 0.
// The transfers are called directly, not through their exports: the
// exports add only the readiness guard the operation's own export has
// already applied (ops/operations.h).
int POverAll(const float* data, float* result, int from, int to) {
    const std::int32_t count = Begin(kPOverAll);
    if (count < 0) {
        return 1;
    }
    if (transfer::SetScalar(static_cast<float>(from)) != 0 || IssueCommand(CMD_BAND_FROM) != 0 ||
        transfer::SetScalar(static_cast<float>(to)) != 0 || IssueCommand(CMD_BAND_TO) != 0) {
        return 1;
    }
    return Finish(kPOverAll, count, {data, nullptr, result});
}

}  // namespace zadador::ops
