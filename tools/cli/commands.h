// commands.h - the program's subcommands.
#ifndef ZADADOR_TOOLS_COMMANDS_H
#define ZADADOR_TOOLS_COMMANDS_H

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "analysis.h"
#include "board.h"
#include "plot.h"

namespace zt {

struct CommonOptions {
    BoardOptions board;
    bool quiet = false;  // no progress
};

struct FrameOptions {
    int size = 1024;
    int hop = 0;  // 0: size / 2
    std::string window = "hann";
    std::string filter;  // table file
    int channel = 0;     // 0: mix all channels
};

struct DemoOptions {
    std::string out = "zadador-demo";
    bool json = false;
};

struct SpectrumOptions {
    std::string input;
    FrameOptions frames;
    std::string scale = "log";
    std::string csv, png;  // empty: derived from the input's name
    bool no_png = false;
};

struct SpectrogramOptions {
    std::string input;
    FrameOptions frames{512, 0, "hann", "", 0};  // hop 0: size / 4
    double range_db = 90.0;
    int max_columns = 2000;
    std::string png;
    bool no_png = false;
};

struct MeasureOptions {
    std::string input;
    FrameOptions frames;
    std::vector<std::string> bands;  // LO:HI, Hz
    int count = 1;                   // peaks
    bool json = false;
};

struct CorrelateOptions {
    std::string first, second;
    int size = 0;  // 0: chosen from the images
    std::string method = "phase";
    std::string png;
    bool no_png = false;
    bool json = false;
};

struct WisdomOptions {
    std::vector<int> sizes_1d, sizes_2d;  // both empty: the default sets
    bool quiet = false;
};

enum class WarmUpResult { kept, not_kept, not_needed };

// The emulated board's full plans of these sizes, kept in its wisdom file
// (vizi_emu_warm_up); not_needed when the driver has no such plans.
WarmUpResult warm_up_board(const std::vector<int>& sizes_1d, const std::vector<int>& sizes_2d);

// The wisdom subcommand's options on app.
CLI::App* add_wisdom_command(CLI::App& app, WisdomOptions& options);
int run_wisdom(const WisdomOptions& options);

int run_demo(const CommonOptions& common, const DemoOptions& options);
int run_spectrum(const CommonOptions& common, const SpectrumOptions& options);
int run_spectrogram(const CommonOptions& common, const SpectrogramOptions& options);
int run_bands(const CommonOptions& common, const MeasureOptions& options);
int run_peak(const CommonOptions& common, const MeasureOptions& options);
int run_correlate(const CommonOptions& common, const CorrelateOptions& options);

// The correlation surface, centred and normalised, as a heat map.
HeatMap correlation_map(const Correlation& c, const std::string& title);

// Checks that size is a power of two from 2 to limit; throws UsageError.
void require_size(const char* option, long long size, long long limit);

// "dir/name.wav" -> "name" + suffix, in the current directory.
std::string derived_name(const std::string& input, const std::string& suffix);

}  // namespace zt

#endif
