// frame/, the board context: the one process-wide record of what the
// library knows of the board.
#pragma once

#include <cstdint>

#include "path_rules/path_rules.h"

namespace zadador {

using BoardAddress = std::uint32_t;

// The board program's symbols, in the order the library looks them up.
enum Symbol : int {
    kSymData0,
    kSymData1,
    kSymData2d,
    kSymFildata,
    kSymWindata,
    kSymCnsscl,
    kSymOutscl,
    kSymAreano,
    kSymbolCount
};

// The board program's path, the terminator included (path_rules.h).
inline constexpr int kProgramPathBytes = static_cast<int>(path_rules::kProgramPathBytes);
inline constexpr int kAreaCount = 3;
inline constexpr int kArea2d = 2;

struct BoardContext {
    const BoardAddress mailboxBase = 0x3600;    // CommandMailbox
    const BoardAddress parameterBase = 0x3614;  // ParameterBlock
    char programPath[kProgramPathBytes] = {};
    BoardAddress symbolAddress[kSymbolCount] = {};
    BoardAddress areaAddress[kAreaCount] = {};
    BoardAddress filterTable = 0;
    BoardAddress windowTable = 0;
    std::int32_t size = 0;         // N
    std::int32_t binCount = 0;     // N/2 + 1
    std::int32_t currentArea = 0;  // last value read from _areano
    std::uint32_t scratch = 0;     // the host word every mailbox access passes through
};

// Zero at load, apart from the two fixed bases; never allocated.
BoardContext& Board();

}  // namespace zadador
