#include "board/command_channel.h"

#include <chrono>

#include "board/commands.h"
#include "board/wait_limit.h"
#include "frame/board_context.h"
#include "zadador/vizi32.h"

namespace zadador {
namespace {

// Set when a wait runs out; TakeUnansweredWait reports and clears it.
constinit bool g_unanswered = false;

void WriteMailbox(BoardAddress offset, std::uint32_t value) {
    BoardContext& b = Board();
    b.scratch = value;
    DrvWriteWord(b.mailboxBase + offset, &b.scratch, 0);
}

// Reads the mailbox word at offset into scratch until done(scratch) holds;
// at least one read. False, with the wait recorded as unanswered, when the
// wait limit runs out first.
template <class Done>
bool PollMailbox(BoardAddress offset, Done done) {
    BoardContext& b = Board();
    const BoardAddress address = b.mailboxBase + offset;
    DrvReadWord(address, &b.scratch);
    if (done(b.scratch)) {
        return true;  // the usual case: no clock read at all
    }
    const std::uint32_t limitMs = WaitLimitMs();
    if (limitMs == 0) {
        do {
            DrvReadWord(address, &b.scratch);
        } while (!done(b.scratch));
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (unsigned polls = 2;; ++polls) {
        DrvReadWord(address, &b.scratch);
        if (done(b.scratch)) {
            return true;
        }
        if (polls % kPollsPerClockCheck == 0 && std::chrono::steady_clock::now() >= deadline) {
            g_unanswered = true;
            return false;
        }
    }
}

constexpr auto kRaised = [](std::uint32_t word) { return word != 0; };
constexpr auto kLowered = [](std::uint32_t word) { return word == 0; };

}  // namespace

std::int32_t IssueCommand(std::int32_t code) {
    BoardContext& b = Board();
    WriteMailbox(kCommand, static_cast<std::uint32_t>(code));
    WriteMailbox(kRequest, 1);
    // Starting from 0 means a read that stored nothing could not pass for an acknowledge.
    b.scratch = 0;
    if (!PollMailbox(kAcknowledge, kRaised)) {
        return 1;
    }
    WriteMailbox(kRequest, 0);
    b.scratch = 1;
    if (!PollMailbox(kAcknowledge, kLowered)) {
        return 1;
    }
    std::int32_t result = 0;
    DrvReadWord(b.mailboxBase + kResult, &result);
    // Busy is cleared only after the result has been read, and WaitIdle polls this same word for
    // 0.
    WriteMailbox(kBusy, 0);
    return result;
}

bool TakeUnansweredWait() {
    const bool unanswered = g_unanswered;
    g_unanswered = false;
    return unanswered;
}

bool WaitIdle() {
    Board().scratch = 1;
    return PollMailbox(kBusy, kLowered);
}

}  // namespace zadador
