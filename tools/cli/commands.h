// commands.h - the program's subcommands: the options they share, and the
// table main dispatches from. A subcommand is one file that defines its
// setup function, plus one entry in kCommands (command_table.cpp).
#ifndef ZADADOR_TOOLS_COMMANDS_H
#define ZADADOR_TOOLS_COMMANDS_H

#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "board.h"

namespace CLI {
class App;
}

namespace zt {

struct CommonOptions {
    BoardOptions board;
    bool quiet = false;  // no progress
    // Frames read and decoded on a thread of their own, ahead of the board;
    // off (--no-read-ahead), the run keeps to one processor, for many runs
    // side by side (zadador.batch).
    bool read_ahead = true;
};

// A sound file and how it is cut into frames.
struct FrameOptions {
    std::string input;  // the sound file; "-" reads standard input
    int size = 1024;
    int hop = 0;  // 0: the command's default fraction of size
    std::string window = "hann";
    std::string filter;         // table file
    int channel = 0;            // from 1; 0: every channel on its own (or the mix)
    int stdin_limit_mib = 256;  // standard input held in memory, at most
    bool mix = false;           // the mean of all channels
    bool zero_non_finite = false;
    std::string raw;          // RATE:FORMAT:CHANNELS of headerless PCM; empty: a sound file
    double start_s = 0.0;     // frames whose centre lies at or after this
    double duration_s = 0.0;  // and before start_s + this; 0: to the end
};

// What runs a subcommand once the command line is parsed.
using CommandRun = std::function<int()>;

// Adds a subcommand's arguments and options to app (the subcommand's own
// CLI::App) and returns what runs it with the values parsed into them.
using CommandSetup = CommandRun (*)(CLI::App& app, CommonOptions& common);

struct Command {
    const char* name;
    const char* summary;  // one line for --help
    CommandSetup setup;
};

// Every subcommand, in the order --help lists them.
std::span<const Command> commands();

CommandRun setup_demo(CLI::App& app, CommonOptions& common);
CommandRun setup_spectrum(CLI::App& app, CommonOptions& common);
CommandRun setup_spectrogram(CLI::App& app, CommonOptions& common);
CommandRun setup_bands(CLI::App& app, CommonOptions& common);
CommandRun setup_peak(CLI::App& app, CommonOptions& common);
CommandRun setup_correlate(CLI::App& app, CommonOptions& common);
CommandRun setup_doctor(CLI::App& app, CommonOptions& common);
CommandRun setup_wisdom(CLI::App& app, CommonOptions& common);

enum class WarmUpResult { kept, not_kept, not_needed };

// The emulated board's full plans of these sizes, kept in its wisdom file
// (vizi_emu_warm_up); not_needed when the driver has no such plans.
WarmUpResult warm_up_board(const std::vector<int>& sizes_1d, const std::vector<int>& sizes_2d);

// The options every command that uses the board takes.
void add_board_options(CLI::App& app, CommonOptions& common);

// --size, --hop, --window, --channel, --mix, --zero-non-finite, --raw,
// --start, --duration, --stdin-limit, and --filter when filter is set.
void add_frame_options(CLI::App& app, FrameOptions& frames, bool filter, const char* hop_default);
// The input options of add_frame_options: --channel, --mix,
// --zero-non-finite, --raw, --stdin-limit; and its interval options,
// --start and --duration (seconds, at most kMostSeconds).
void add_input_options(CLI::App& app, FrameOptions& frames);
void add_interval_options(CLI::App& app, FrameOptions& frames);
inline constexpr double kMostSeconds = 1e9;

// Checks that size is a power of two from 2 to limit; throws UsageError.
void require_size(const char* option, long long size, long long limit);

// "dir/name.wav" -> "name" + suffix, in the current directory; standard
// input ("-") -> "stdin" + suffix.
std::string derived_name(const std::string& input, const std::string& suffix);

// The file name part of a path, for titles; "standard input" for "-".
std::string file_name(const std::string& path);

// check_outputs (output_files.h) without inputs: throws UsageError when an
// output (option name and the path it was given) is a folder, two name one
// file, or more than one is "-": standard output takes one.
void one_standard_output(std::initializer_list<std::pair<const char*, std::string>> outputs);

// An output's path for status lines; "standard output" for "-".
std::string output_name(const std::string& path);

// --json [FILE]: JSON into FILE, or onto standard output when given alone or
// as "-"; json stays empty when the option is not given.
void add_json_option(CLI::App& app, std::string& json, const std::string& help);

// A command's JSON result: onto standard output for "-", else into the file
// whole (through OutputFiles), with a "wrote FILE" line.
void write_json(const std::string& path, const std::string& text);

}  // namespace zt

#endif
