// What the library asks of the board program: the names of its symbols and
// the codes of its commands.
#pragma once

#include <cstdint>

#include "frame/board_context.h"

namespace zadador {

inline constexpr const char* kSymbolNames[kSymbolCount] = {
    "_data0", "_data1", "_data_2d", "_fildata", "_windata", "_cnsscl", "_outscl", "_areano",
};

enum Command : std::int32_t {
    CMD_FFTINIT = 1,
    CMD_FFT = 3,
    CMD_IFFT = 4,
    CMD_LOG = 5,
    CMD_POWER = 6,
    CMD_OVERALL = 9,
    CMD_BAND_FROM = 10,
    CMD_BAND_TO = 11,
    CMD_POVERALL = 12,
    CMD_PEAKSCAN = 13,
    CMD_WINDOW_SET = 14,
    CMD_WINDOW_EJECT = 15,
    CMD_FFT2D = 16,
    CMD_IFFT2D = 17,
    CMD_REALDATA = 18,
    CMD_FILTER_SET = 19,
    CMD_XCORR2D = 34,
};

// Mailbox words, as offsets from BoardContext::mailboxBase.
inline constexpr BoardAddress kRequest = 0x00;
inline constexpr BoardAddress kAcknowledge = 0x04;
inline constexpr BoardAddress kBusy = 0x08;
inline constexpr BoardAddress kCommand = 0x0C;
inline constexpr BoardAddress kResult = 0x10;

// ParameterBlock words, as offsets from BoardContext::parameterBase.
inline constexpr BoardAddress kParamMode = 0x00;
inline constexpr BoardAddress kParamSize = 0x04;

// The second operand of the board's cross-correlation lies this many bytes
// above the start of area 2.
inline constexpr BoardAddress kXcorrSecondOffset = 0x200000;

}  // namespace zadador
