// Two-dimensional transforms of N x N values in area 2, whatever _areano
// says. A non-zero shift keeps the spectrum side centre-swapped: the output
// of the forward transforms, the input of the inverse one.
#include "board/command_channel.h"
#include "board/commands.h"
#include "frame/board_context.h"
#include "ops/operations.h"
#include "ops/square.h"
#include "transfer/transfers.h"

namespace zadador::ops {
namespace {

// The transfers are called directly, not through their exports: the
// exports add only the readiness guard the operation's own export has
// already applied (ops/operations.h).

int Forward(float* data, int shift, bool realInput) {
    const std::int32_t m = SquareElements();
    if (m < 0) {
        return 1;
    }
    const int uploaded = realInput ? transfer::SetRealDatas(kArea2d, m, data)
                                   : transfer::SetCplxDatas1(kArea2d, m, data);
    if (uploaded != 0 || IssueCommand(CMD_FFT2D) != 0) {
        return 1;
    }
    if (shift != 0) {
        transfer::GetCplxDatas1S(kArea2d, Board().size, data);
    } else {
        transfer::GetCplxDatas1(kArea2d, m, data);
    }
    return 0;
}

}  // namespace

int Rfft2d(float* data, int shift) {
    return Forward(data, shift, true);
}
int Cfft2d(float* data, int shift) {
    return Forward(data, shift, false);
}

int Ifft2d(float* data, int shift) {
    const std::int32_t m = SquareElements();
    if (m < 0) {
        return 1;
    }
    const int uploaded = shift != 0 ? transfer::SetCplxDatas1S(kArea2d, Board().size, data)
                                    : transfer::SetCplxDatas1(kArea2d, m, data);
    if (uploaded != 0 || IssueCommand(CMD_IFFT2D) != 0) {
        return 1;
    }
    transfer::GetCplxDatas1(kArea2d, m, data);
    return 0;
}

}  // namespace zadador::ops
