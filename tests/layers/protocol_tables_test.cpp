// The library's protocol constants (src/board/commands.h, the mailbox bases
// of frame/board_context.h) and the emulator's own (emulator/board_program.h,
// mailbox.h, program_image.h) are kept apart on purpose: the emulator stands
// for the board maker's program and checks the library independently. This
// test holds the two tables to each other, so that neither drifts silently.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "board/commands.h"
#include "board_program.h"
#include "frame/board_context.h"
#include "mailbox.h"
#include "program_image.h"

namespace {

namespace emu = vizi::emu;

// The library's code is signed and the emulator's unsigned, hence the casts before they are
// compared or looked up.
struct CommandPair {
    std::int32_t library;
    const char* name;  // the library's enumerator, as the emulator names it
    std::uint32_t emulator;
};

// Takes value and name from one token, so the two cannot disagree: (CMD_FFT, kCmdFft) gives
// {zadador::CMD_FFT, "CMD_FFT", emu::kCmdFft}.
#define ZADADOR_COMMAND(code, emulated)     \
    CommandPair {                           \
        zadador::code, #code, emu::emulated \
    }
// Both command tests go by this table. A new command needs a row here: if the emulator names its
// code and the row is absent, the second test fails, but a code that only the library has goes
// unnoticed.
constexpr CommandPair kCommands[] = {
    ZADADOR_COMMAND(CMD_FFTINIT, kCmdFftInit),
    ZADADOR_COMMAND(CMD_FFT, kCmdFft),
    ZADADOR_COMMAND(CMD_IFFT, kCmdIfft),
    ZADADOR_COMMAND(CMD_LOG, kCmdLog),
    ZADADOR_COMMAND(CMD_POWER, kCmdPower),
    ZADADOR_COMMAND(CMD_OVERALL, kCmdOverall),
    ZADADOR_COMMAND(CMD_BAND_FROM, kCmdBandFrom),
    ZADADOR_COMMAND(CMD_BAND_TO, kCmdBandTo),
    ZADADOR_COMMAND(CMD_POVERALL, kCmdPOverall),
    ZADADOR_COMMAND(CMD_PEAKSCAN, kCmdPeakScan),
    ZADADOR_COMMAND(CMD_WINDOW_SET, kCmdWindowSet),
    ZADADOR_COMMAND(CMD_WINDOW_EJECT, kCmdWindowEject),
    ZADADOR_COMMAND(CMD_FFT2D, kCmdFft2d),
    ZADADOR_COMMAND(CMD_IFFT2D, kCmdIfft2d),
    ZADADOR_COMMAND(CMD_REALDATA, kCmdRealData),
    ZADADOR_COMMAND(CMD_FILTER_SET, kCmdFilterSet),
    ZADADOR_COMMAND(CMD_XCORR2D, kCmdXcorr2d),
};
#undef ZADADOR_COMMAND

TEST(ProtocolTables, CommandCodesAgree) {
    for (const CommandPair& c : kCommands) {
        // Adds the command's name to a failure, which would otherwise show only numbers.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<std::uint32_t>(c.library), c.emulator);
        const char* emulated =
            emu::BoardProgram::command_name(static_cast<std::uint32_t>(c.library));
        // An unknown code ends the test here, so the rows after it are not compared.
        ASSERT_NE(emulated, nullptr) << "the emulator does not know the library's code";
        EXPECT_STREQ(emulated, c.name);
    }
}

// Every code the emulated board program serves is one the library has.
TEST(ProtocolTables, TheEmulatorServesNoCodeTheLibraryLacks) {
    std::set<std::uint32_t> library;
    for (const CommandPair& c : kCommands) {
        library.insert(static_cast<std::uint32_t>(c.library));
    }
    // Codes from 256 up are not probed; widen the range if the emulator is to serve any.
    for (std::uint32_t code = 0; code < 256; ++code) {
        if (emu::BoardProgram::command_name(code) != nullptr) {
            EXPECT_TRUE(library.count(code) == 1)
                << emu::BoardProgram::command_name(code) << " = " << code;
        }
    }
}

TEST(ProtocolTables, MailboxAndParameterAddressesAgree) {
    // The bases come from the context's initial values; no board is opened.
    const zadador::BoardContext board{};
    // The library's addresses are sums of a base and an offset, the emulator's are absolute, so a
    // change to either base or offset shows up here.
    struct Word {
        const char* name;
        std::uint32_t library, emulator;
    } const words[] = {
        {"request", board.mailboxBase + zadador::kRequest, emu::kRequest},
        {"acknowledge", board.mailboxBase + zadador::kAcknowledge, emu::kAcknowledge},
        {"busy", board.mailboxBase + zadador::kBusy, emu::kBusy},
        {"command", board.mailboxBase + zadador::kCommand, emu::kCommand},
        {"result", board.mailboxBase + zadador::kResult, emu::kResult},
        {"mode", board.parameterBase + zadador::kParamMode, emu::kParamMode},
        {"size", board.parameterBase + zadador::kParamSize, emu::kParamSize},
    };
    for (const Word& w : words) {
        EXPECT_EQ(w.library, w.emulator) << w.name;
        // The parameter words, too, must lie in the range the emulator counts as its mailbox.
        EXPECT_TRUE(emu::in_mailbox(w.library)) << w.name;
    }
    // Braces allow no narrowing, so the offset is widened to 64 bits without loss before the
    // comparison.
    EXPECT_EQ(std::uint64_t{zadador::kXcorrSecondOffset}, emu::kSecondSpectrum);
}

TEST(ProtocolTables, SymbolNamesAgree) {
    // Must stop the test on a mismatch: the loop indexes both tables up to the library's count and
    // would run past the end of a shorter emulator table.
    ASSERT_EQ(std::size(emu::kRequiredSymbols), std::size_t{zadador::kSymbolCount});
    for (int s = 0; s < zadador::kSymbolCount; ++s) {
        // Compared by index, so the order of the symbols has to agree as well as their spelling.
        EXPECT_STREQ(zadador::kSymbolNames[s], emu::kRequiredSymbols[s]) << s;
    }
}

}  // namespace
