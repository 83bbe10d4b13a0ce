// Window and filter tables: one block write straight to the board address
// the board program published, then the command that takes it into use. The
// window goes up without waiting for busy; the filter waits first. A table
// that would run past the top of the board's address space is refused
// before any board access.
#include "board/command_channel.h"
#include "board/commands.h"
#include "frame/board_context.h"
#include "ops/operations.h"
#include "transfer/area.h"
#include "zadador/vizi32.h"

namespace zadador::ops {

int SetWindow(const float* table) {
    const BoardContext& b = Board();
    if (table == nullptr || !transfer::FitsBoard(b.windowTable, b.size, transfer::kWordBytes)) {
        return 1;
    }
    if (DrvWriteBlock(b.windowTable, b.size, table, 0) != 0) {
        return 1;
    }
    return IssueCommand(CMD_WINDOW_SET) != 0 ? 1 : 0;
}

int EjectWindow() {
    return IssueCommand(CMD_WINDOW_EJECT) != 0 ? 1 : 0;
}

int SetFilter(const float* table) {
    const BoardContext& b = Board();
    if (table == nullptr || !transfer::FitsBoard(b.filterTable, b.binCount, transfer::kWordBytes) ||
        !WaitIdle()) {
        return 1;
    }
    if (DrvWriteBlock(b.filterTable, b.binCount, table, 0) != 0) {
        return 1;
    }
    return IssueCommand(CMD_FILTER_SET) != 0 ? 1 : 0;
}

}  // namespace zadador::ops
