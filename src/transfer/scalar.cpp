/*
 * Exchanges one float with the board program through two published symbol addresses, each only
 * after WaitIdle succeeds, so a failed wait touches neither board nor caller's variable.
 */
#include "board/command_channel.h"
#include "frame/board_context.h"
#include "transfer/transfers.h"
#include "zadador/vizi32.h"

namespace zadador::transfer {

int SetScalar(float value) {
    if (!WaitIdle()) {
        return 1;
    }
    DrvWriteWord(Board().symbolAddress[kSymCnsscl], &value, 0);
    return 0;
}

int GetScalar(float* value) {
    if (value == nullptr || !WaitIdle()) {
        return 1;
    }
    DrvReadWord(Board().symbolAddress[kSymOutscl], value);
    return 0;
}

}  // namespace zadador::transfer
