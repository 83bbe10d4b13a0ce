// How long the library waits for a board that does not answer.
//
// Every wait on the board polls back to back. With a limit set, the clock is
// read once every kPollsPerClockCheck polls only, so a board that answers
// costs no more than an unbounded wait. A wait that runs out is reported to
// the caller (board/command_channel.h), and the library is then not ready
// until the next successful ZOBAR_Libinit.
#pragma once

#include <cstdint>

#include "path_rules/path_rules.h"

namespace zadador {

inline constexpr std::uint32_t kDefaultWaitLimitMs = path_rules::kDefaultWaitLimitMs;
inline constexpr unsigned kPollsPerClockCheck = 256;

// 0 waits for ever.
void SetWaitLimitMs(std::uint32_t ms);
std::uint32_t WaitLimitMs();

}  // namespace zadador
