// frame/, initialisation: ZOBAR_Libinit opens the board, loads and starts
// the board program and looks up its symbols; ZOBAR_Fftinit gives it the size
// and mode and reads where the data areas and tables lie.
#include "frame/initialisation.h"

#include <cstring>
#include <initializer_list>

#include "board/command_channel.h"
#include "board/commands.h"
#include "frame/board_context.h"
#include "frame/readiness.h"
#include "path_rules/path_rules.h"
#include "zadador/vizi32.h"
#include "zadador/zadador.h"

namespace zadador {
namespace {

// Appends the program's file name to the configured directory. False, with
// the directory left as it is, when the whole path does not fit the field.
bool ComposeProgramPath(int variant) {
    char* path = Board().programPath;
    const std::string_view name = path_rules::ProgramName(variant);
    const std::size_t used = strnlen(path, kProgramPathBytes);
    if (used + name.size() > path_rules::kMaxProgramPathChars) {
        return false;
    }
    std::memcpy(path + used, name.data(), name.size());
    path[used + name.size()] = '\0';
    return true;
}

int Start(int board, int variant) {
    if (ReadConfiguredPath() != 0 || !ComposeProgramPath(variant)) {
        return ZOBAR_INIT_NO_PROGRAM;
    }
    if (board < 0 || board > 15) {
        return ZOBAR_INIT_BAD_BOARD;
    }
    if (DrvOpen() != 0) {
        return ZOBAR_INIT_NO_DRIVER;
    }
    if (DrvBoardOpen(board) == 0) {
        return ZOBAR_INIT_NO_BOARD;
    }
    DrvBoardSelect(board);
    BoardContext& b = Board();
    if (DrvLoadProgram(b.programPath) != 0) {
        return ZOBAR_INIT_NO_PROGRAM;
    }
    b.scratch = 0;
    for (const BoardAddress word : {kRequest, kAcknowledge, kBusy}) {
        DrvWriteWord(b.mailboxBase + word, &b.scratch, -1);
    }
    if (DrvRunProgram() != 0) {
        return ZOBAR_INIT_NOT_STARTED;
    }
    for (int s = 0; s < kSymbolCount; ++s) {
        DrvGetSymbol(b.programPath, kSymbolNames[s], &b.symbolAddress[s]);
    }
    return ZOBAR_INIT_READY;
}

}  // namespace

int IsPowerOfTwo(int n) {
    int x = n;
    while (x >= 1) {
        if (x % 2 != 0) {
            return 1;
        }
        x /= 2;
        if (x == 1) {
            return 0;
        }
    }
    return 1;
}

int Libinit(int board, int variant) {
    // A wait that ran out outside any export (the unit tests drive the
    // channel directly) is no part of this start.
    static_cast<void>(TakeUnansweredWait());
    const int code = Start(board, variant);
    if (code == 0) {
        MarkStarted();
    } else {
        LoseReadiness();
    }
    return code;
}

int Fftinit(int size, int mode) {
    if (IsPowerOfTwo(size) != 0 || (mode != 1 && mode != 2)) {
        return 1;
    }
    if (!WaitIdle()) {
        return 1;
    }
    BoardContext& b = Board();
    DrvWriteWord(b.parameterBase + kParamMode, &mode, 0);
    DrvWriteWord(b.parameterBase + kParamSize, &size, 0);
    MarkUnsized();
    b.size = size;
    b.binCount = size / 2 + 1;
    if (IssueCommand(CMD_FFTINIT) != 0) {
        return 1;
    }
    for (int area = 0; area < kAreaCount; ++area) {
        DrvReadWord(b.symbolAddress[kSymData0 + area], &b.areaAddress[area]);
    }
    DrvReadWord(b.symbolAddress[kSymFildata], &b.filterTable);
    DrvReadWord(b.symbolAddress[kSymWindata], &b.windowTable);
    MarkSized();
    return 0;
}

}  // namespace zadador
