// mailbox.h - the board addresses through which host and board program talk.
#ifndef VIZI_EMU_MAILBOX_H
#define VIZI_EMU_MAILBOX_H

#include <cstdint>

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

}  // namespace vizi::emu

#endif
