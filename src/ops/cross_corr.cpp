// Two-dimensional cross-correlation of two N x N spectra, the result in
// second. The board's own path needs the second spectrum 0x200000 bytes
// above the first in area 2, which keeps them apart only while 8·N·N fits
// that gap (N up to 512); for larger squares the host forms conj(A)·B and the
// board transforms it back. Both blocks are checked against the top of the
// board's address space before anything else happens, so a refused call
// leaves both arrays and the board as they were.
#include <cstdint>

#include "board/command_channel.h"
#include "board/commands.h"
#include "frame/board_context.h"
#include "ops/cross_power.h"
#include "ops/operations.h"
#include "ops/square.h"
#include "transfer/area.h"
#include "transfer/transfers.h"
#include "zadador/vizi32.h"

namespace zadador::ops {
namespace {

// The transfers are called directly, not through their exports: the
// exports add only the readiness guard the operation's own export has
// already applied (ops/operations.h).

int OnHost(float* first, float* second, std::int32_t m) {
    ConjugateMultiply(first, second, static_cast<std::size_t>(m));
    if (transfer::SetCplxDatas1(kArea2d, m, second) != 0 || IssueCommand(CMD_IFFT2D) != 0) {
        return 1;
    }
    transfer::GetCplxDatas1(kArea2d, m, second);
    return 0;
}

int OnBoard(const float* first, float* second, std::int32_t m) {
    if (transfer::SetCplxDatas1(kArea2d, m, first) != 0 || !WaitIdle()) {
        return 1;
    }
    DrvWriteBlock(Board().areaAddress[kArea2d] + kXcorrSecondOffset, 2 * m, second, 0);
    if (IssueCommand(CMD_XCORR2D) != 0) {
        return 1;
    }
    transfer::GetCplxDatas1(kArea2d, m, second);
    return 0;
}

}  // namespace

int CrossCorr2d(float* first, float* second) {
    if (first == nullptr || second == nullptr) {
        return 1;
    }
    const std::int32_t m = SquareElements();
    if (m < 0) {
        return 1;
    }
    const bool apart = 8 * std::int64_t{m} <= std::int64_t{kXcorrSecondOffset};
    const std::uint64_t area = Board().areaAddress[kArea2d];
    if (!transfer::FitsBoard(area, m, transfer::kElementBytes) ||
        (apart && !transfer::FitsBoard(area + kXcorrSecondOffset, m, transfer::kElementBytes))) {
        return 1;
    }
    return apart ? OnBoard(first, second, m) : OnHost(first, second, m);
}

}  // namespace zadador::ops
