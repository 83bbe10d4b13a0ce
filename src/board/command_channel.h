// The command channel: a five-word mailbox in board memory at 0x3600.
//
//   0x3600 request      host: 1 to raise a request, 0 to drop it
//   0x3604 acknowledge  board: non-zero while it holds the request
//   0x3608 busy         board raises it; host writes 0 after each command
//   0x360C command      host: the command code
//   0x3610 result       board: the command's result, 0 = success
//
// One command, as the driver sees it:
//   write 0x360C <- code
//   write 0x3600 <- 1
//   read  0x3604 until non-zero    (at least one read)
//   write 0x3600 <- 0
//   read  0x3604 until 0           (at least one read)
//   read  0x3610                   (the result)
//   write 0x3608 <- 0
// Every write passes flag 0. Every mailbox write and poll goes through
// BoardContext::scratch; the result is read into a local word.
#pragma once

#include <cstdint>

namespace zadador {

// Runs the handshake for code and returns the board's result word. Does not
// wait for busy first. When the board stops answering within the wait
// limit, returns 1 at once with no further driver call.
std::int32_t IssueCommand(std::int32_t code);

// Polls busy until it reads 0. False when the wait limit ran out.
[[nodiscard]] bool WaitIdle();

// Whether a wait of IssueCommand or WaitIdle has run out since the last call
// of this function, which clears the record. The board layer only reports a
// board that stopped answering; frame/ takes the report after each call it
// guards and decides what the library is ready for (frame/readiness.h).
[[nodiscard]] bool TakeUnansweredWait();

}  // namespace zadador
