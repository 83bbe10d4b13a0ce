// The table of subcommands that main dispatches from.
#include <array>

#include "commands.h"

namespace zt {
namespace {

// Pairs each subcommand's name and help line with the function that sets it up, and hands the
// table out as a read-only span. The entries hold plain function pointers, so building the table
// runs no setup code. The array's length is deduced from its entries, so a new one needs no count
// changed.
constexpr std::array kCommands = {
    Command{"demo",
            "Synthesise a signal and an image pair, run every board operation on them, write CSV "
            "and PNG results and print a summary",
            setup_demo},
    Command{"spectrum", "Mean power spectrum of a sound file, as CSV and a PNG plot",
            setup_spectrum},
    Command{"spectrogram", "Power spectrum of each frame of a sound file, as a PNG image",
            setup_spectrogram},
    Command{"bands", "Band levels (octave, third-octave or --band) and the overall level",
            setup_bands},
    Command{"peak", "Strongest frequencies and the overall level of a sound file", setup_peak},
    Command{"correlate",
            "Where a grey-scale PNG or JPEG image lies in another, by 2-D cross-correlation",
            setup_correlate},
    Command{"doctor",
            "Check the library's set-up step by step (library, driver, registry file, PATH, "
            "board program images), then start the board; exit 0 only when it is ready",
            setup_doctor},
    Command{"wisdom", "Plan the board's transforms once for this machine and keep the plans",
            setup_wisdom},
};

}  // namespace

std::span<const Command> commands() {
    // The span refers to kCommands itself, whose static storage keeps it valid for the whole run.
    return kCommands;
}

}  // namespace zt
