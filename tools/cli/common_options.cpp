// The options and naming helpers the subcommands share.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>

#include "commands.h"
#include "errors.h"
#include "output_files.h"
#include "spectral.h"

namespace zt {

// CLI11 keeps references to the fields bound here, so c has to stay alive and in place until app
// has parsed the command line.
void add_board_options(CLI::App& app, CommonOptions& c) {
    app.add_option("--board", c.board.board, "Board number, 0..15")->default_val(0)->group("Board");
    app.add_option("--variant", c.board.variant,
                   "Board program variant: 0 loads brelmo.out, other values rurozaz.out")
        ->default_val(0)
        ->group("Board");
    // Any value but 1 or 2 is refused while parsing, so code that runs after the parse can branch
    // on mode == 2 and take the rest as mode 1.
    app.add_option("--mode", c.board.mode,
                   "Transform scaling: 1 forward unscaled, inverse 1/N; 2 forward 1/N, inverse "
                   "unscaled")
        ->default_val(1)
        ->check(CLI::IsMember({1, 2}))
        ->group("Board");
    app.add_option("--images", c.board.images,
                   "Directory holding the board program images (default: next to this program, "
                   "unless ZADADOR_REGISTRY or the install's registry file names one)")
        ->group("Board");
    // No default is set here, so without the option timeout_ms keeps the value it had before
    // parsing. The upper limit of 3600000 ms is one hour.
    app.add_option("--timeout", c.board.timeout_ms,
                   "Wait limit for the board in milliseconds, 0 for ever (default: the "
                   "registry's, else 30000)")
        ->check(CLI::Range(0, 3600000))
        ->group("Board");
    app.add_flag("-q,--quiet", c.quiet, "No progress display on stderr");
    // The leading "!" makes CLI11 store false when the flag is given. Without the flag, read_ahead
    // keeps its initial value.
    app.add_flag("!--no-read-ahead", c.read_ahead,
                 "Read the input on the board's thread instead of one of its own: one processor "
                 "a run, for many runs side by side");
}

// hop_default is only text for the help. It is not stored in f.hop, so a run without --hop leaves
// that field as the caller set it.
void add_frame_options(CLI::App& app, FrameOptions& f, bool filter, const char* hop_default) {
    // The default comes from the struct itself, so the help text and the value used cannot drift
    // apart.
    app.add_option("-n,--size", f.size, "Frame size N, a power of two")->default_val(f.size);
    // N is not known yet when the options are registered, so the check holds only a fixed bound, 1
    // << 24, which equals 16 N at N = 2^20. The limit that depends on N cannot be tested by this
    // check.
    app.add_option("--hop", f.hop,
                   std::string("Samples between frame starts, from 1 to 16 N (default ") +
                       hop_default + ")")
        ->check(CLI::Range(1, 1 << 24));
    app.add_option("-w,--window", f.window, "Window: hann, hamming, blackman or rect")
        ->default_val(f.window);
    if (filter) {
        app.add_option("--filter", f.filter,
                       "Per-bin power weights: N/2+1 gains, or 'frequency gain' lines");
    }
    add_input_options(app, f);
    add_interval_options(app, f);
}

void add_input_options(CLI::App& app, FrameOptions& f) {
    // The option is kept in a variable because --mix has to name it below. Giving both is a parse
    // error, whichever comes first.
    auto* channel =
        app.add_option("--channel", f.channel,
                       "Analyse only channel K, counted from 1 (default: each channel on its own)")
            ->check(CLI::Range(1, 1024))
            ->type_name("K");
    app.add_flag("--mix", f.mix, "Analyse the mean of all channels")->excludes(channel);
    app.add_flag("--zero-non-finite", f.zero_non_finite,
                 "Read NaN and infinite samples as 0 (default: such a sample is an error)");
    app.add_option("--raw", f.raw,
                   "Input is headerless PCM: RATE:FORMAT:CHANNELS, FORMAT u8, s8, s16le, s16be, "
                   "s24le, s24be, s32le, s32be, f32le, f32be, f64le or f64be")
        ->type_name("SPEC");
    app.add_option("--stdin-limit", f.stdin_limit_mib,
                   "MiB of standard input (input -) held in memory when its format cannot be read "
                   "as a stream (all but WAV, AIFF, AU and --raw)")
        ->default_val(f.stdin_limit_mib)
        ->check(CLI::Range(1, 65536));
}

void add_interval_options(CLI::App& app, FrameOptions& f) {
    app.add_option("--start", f.start_s,
                   "Analyse the frames whose centre lies at or after S seconds (default 0)")
        ->check(CLI::Range(0.0, kMostSeconds))
        ->type_name("S");
    // The lower bound of 1e-9 rather than 0 refuses an empty interval at the parse.
    app.add_option("--duration", f.duration_s, "... and before S + D seconds (default: to the end)")
        ->check(CLI::Range(1e-9, kMostSeconds))
        ->type_name("D");
}

// The range is tested before the power of two: 1 is a power of two but is refused as below 2, and
// 1000 passes the range for a limit of 4096 but fails the last test. The option's name is put in
// front so that the message tells which argument was wrong.
void require_size(const char* option, long long size, long long limit) {
    if (size < 2 || size > limit || !is_power_of_two(size)) {
        throw UsageError(std::string(option) + " " + std::to_string(size) +
                         " is not a power of two from 2 to " + std::to_string(limit));
    }
}

// The directory and the last extension are dropped: "takes/a.b.wav" with the suffix ".png" gives
// "a.b.png", relative to the working directory.
std::string derived_name(const std::string& input, const std::string& suffix) {
    if (input == "-") {
        return "stdin" + suffix;
    }
    const std::string stem = std::filesystem::path(input).stem().string();
    // A path that ends in a separator, such as "takes/", has no stem and gives "out" plus the
    // suffix.
    return (stem.empty() ? std::string("out") : stem) + suffix;
}

std::string file_name(const std::string& path) {
    if (path == "-") {
        return "standard input";
    }
    return std::filesystem::path(path).filename().string();
}

// Each option name is turned into a std::string, so none may be null. An exception from
// check_outputs passes through to the caller.
void one_standard_output(std::initializer_list<std::pair<const char*, std::string>> outputs) {
    std::vector<std::pair<std::string, std::string>> named;
    for (const auto& [option, path] : outputs) {
        named.emplace_back(option, path);
    }
    check_outputs({}, named);
}

std::string output_name(const std::string& path) {
    return path == "-" ? std::string("standard output") : path;
}

// With expected(0, 1) a bare --json is valid, and CLI11 then takes the default string "-" as its
// value. default_str does not write to json, so without the option the string stays as it was.
void add_json_option(CLI::App& app, std::string& json, const std::string& help) {
    app.add_option("--json", json, help + " (FILE, or - or nothing for standard output)")
        ->expected(0, 1)
        ->default_str("-")
        ->type_name("[FILE]");
}

void write_json(const std::string& path, const std::string& text) {
    if (path == "-") {
        std::cout << text;
        return;
    }
    // The status line comes after commit, so a commit that throws leaves no message claiming that
    // the file was written.
    OutputFiles out;
    out.text(path, text);
    out.commit();
    out.status() << "wrote " << path << "\n";
}

}  // namespace zt
