// mailbox.h - the board addresses through which host and board program
// talk, and the service that answers the host's side of that handshake
// while a board program runs: inline (inside the host's driver calls) or
// threaded (on a board thread of its own).
#ifndef VIZI_EMU_MAILBOX_H
#define VIZI_EMU_MAILBOX_H

#include <cstdint>
#include <memory>
#include <mutex>

#include "settings.h"

namespace vizi::emu {

inline constexpr std::uint32_t kRequest = 0x3600;      // host: 1 = command waiting
inline constexpr std::uint32_t kAcknowledge = 0x3604;  // board: 1 = command done
inline constexpr std::uint32_t kBusy = 0x3608;         // board raises, host clears
inline constexpr std::uint32_t kCommand = 0x360C;      // host: command code
inline constexpr std::uint32_t kResult = 0x3610;       // board: result word
inline constexpr std::uint32_t kParamMode = 0x3614;    // host: CMD_FFTINIT mode
inline constexpr std::uint32_t kParamSize = 0x3618;    // host: CMD_FFTINIT size

inline constexpr std::uint32_t kMailboxBegin = 0x3600;
inline constexpr std::uint32_t kMailboxEnd = 0x3620;

inline constexpr bool in_mailbox(std::uint64_t address) {
    return address >= kMailboxBegin && address < kMailboxEnd;
}

class BoardMemory;
class BoardProgram;
class Trace;

// The settings as the board side sees them. The driver writes them with
// its own lock and mutex held together; a board thread reads them under
// mutex, the host side under the driver's lock.
struct SharedSettings {
    std::mutex mutex;
    Settings settings;
    std::uint64_t areano_generation = 0;  // counts changes of settings.areano
};

// What a mailbox service works on.
struct BoardSide {
    BoardMemory& memory;
    BoardProgram& program;
    Trace& trace;
    SharedSettings& shared;
    std::uint64_t areano_seen = 0;  // the generation last written to _areano

    struct Delays {
        std::uint32_t ack, drop, busy;
    };

    // Takes the command code, does the work (or the forced answer) and
    // leaves the result word; returns the delays in force for the command.
    Delays answer();
    // Writes a changed areano setting into _areano (mutex held).
    void sync_areano();
};

// The host's side of the mailbox while a board program runs. The driver
// calls it with its lock held, for mailbox words only.
class MailboxService {
  public:
    virtual ~MailboxService() = default;
    // A host read of the mailbox word at address.
    virtual std::uint32_t load(std::uint32_t address) = 0;
    // A host write of v to the mailbox word at address.
    virtual void store(std::uint32_t address, std::uint32_t v) = 0;
    // The settings have changed (the driver's lock is held).
    virtual void settings_changed() = 0;
};

// Both start with the program's state as BoardProgram::start left it. The
// threaded service stops and joins its thread when destroyed.
std::unique_ptr<MailboxService> make_inline_mailbox(BoardSide side);
std::unique_ptr<MailboxService> make_threaded_mailbox(BoardSide side);

}  // namespace vizi::emu

#endif
