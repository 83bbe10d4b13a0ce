// zadador - spectral analysis of sound files and images on the DSP board.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <iostream>

#include "commands.h"
#include "errors.h"

namespace {

using namespace zt;

void add_board_options(CLI::App* app, CommonOptions& c) {
    app->add_option("--board", c.board.board, "Board number, 0..15")
        ->default_val(0)
        ->group("Board");
    app->add_option("--variant", c.board.variant,
                    "Board program variant: 0 loads brelmo.out, other values rurozaz.out")
        ->default_val(0)
        ->group("Board");
    app->add_option("--mode", c.board.mode,
                    "Transform scaling: 1 forward unscaled, inverse 1/N; 2 forward 1/N, inverse "
                    "unscaled")
        ->default_val(1)
        ->check(CLI::IsMember({1, 2}))
        ->group("Board");
    app->add_option("--images", c.board.images,
                    "Directory holding the board program images (default: next to this program, "
                    "unless ZADADOR_REGISTRY or /etc/zadador/registry.reg names one)")
        ->group("Board");
    app->add_option("--timeout", c.board.timeout_ms,
                    "Wait limit for the board in milliseconds (with the program's own registry)")
        ->check(CLI::Range(0, 3600000))
        ->group("Board");
    app->add_flag("-q,--quiet", c.quiet, "No progress display on stderr");
}

void add_frame_options(CLI::App* app, FrameOptions& f, bool filter, const char* hop_default) {
    app->add_option("-n,--size", f.size, "Frame size N, a power of two")->default_val(f.size);
    app->add_option("--hop", f.hop,
                    std::string("Samples between frame starts (default ") + hop_default + ")");
    app->add_option("-w,--window", f.window, "Window: hann, hamming, blackman or rect")
        ->default_val(f.window);
    if (filter) {
        app->add_option("--filter", f.filter,
                        "Per-bin power weights: N/2+1 gains, or 'frequency gain' lines");
    }
    app->add_option("--channel", f.channel, "Channel to analyse, from 1 (default: mean of all)")
        ->check(CLI::NonNegativeNumber);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "zadador: Fourier transforms and spectral measures of sound files and images, computed "
        "on the DSP board (or its emulation)."};
    app.require_subcommand(1, 1);
    app.set_version_flag("--version", "zadador 1.0.0");
    app.footer(
        "Run 'zadador COMMAND --help' for a command's options. Exit status: 0 success, 1 bad "
        "input or output file, 2 bad command line, 3 board failure.");

    CommonOptions common;
    DemoOptions demo;
    SpectrumOptions spectrum;
    SpectrogramOptions gram;
    MeasureOptions bands, peak;
    CorrelateOptions corr;

    auto* d = app.add_subcommand(
        "demo",
        "Synthesise a signal and an image pair, run every board operation on them, "
        "write CSV and PNG results and print a summary");
    d->add_option("-o,--out", demo.out, "Folder for the results")->default_val(demo.out);
    d->add_flag("--json", demo.json, "Print the summary as JSON");
    add_board_options(d, common);

    auto* s = app.add_subcommand(
        "spectrum", "Mean power or log-power spectrum of a sound file, as CSV and a PNG plot");
    s->add_option("input", spectrum.input, "Sound file (WAV, FLAC, ...)")->required();
    add_frame_options(s, spectrum.frames, true, "N/2");
    s->add_option("--scale", spectrum.scale, "log (dB) or power")->default_val("log");
    s->add_option("--csv", spectrum.csv, "CSV output (default: INPUT-spectrum.csv)");
    s->add_option("--png", spectrum.png, "Plot output (default: INPUT-spectrum.png)");
    s->add_flag("--no-png", spectrum.no_png, "Write no plot");
    add_board_options(s, common);

    auto* g = app.add_subcommand(
        "spectrogram", "Log-power spectrum of each frame of a sound file, as a PNG image");
    g->add_option("input", gram.input, "Sound file")->required();
    add_frame_options(g, gram.frames, true, "N/4");
    g->add_option("--range", gram.range_db, "Colour range below the top, in dB")->default_val(90);
    g->add_option("--columns", gram.max_columns, "Most image columns; more frames share columns")
        ->default_val(2000)
        ->check(CLI::Range(1, 8000));
    g->add_option("--png", gram.png, "Image output (default: INPUT-spectrogram.png)");
    g->add_flag("--no-png", gram.no_png, "Compute the frames, write no image");
    add_board_options(g, common);

    auto* b = app.add_subcommand("bands",
                                 "Band levels (per --band) and the overall level of a sound file");
    b->add_option("input", bands.input, "Sound file")->required();
    b->add_option("-b,--band", bands.bands, "Band LO:HI in Hz, repeatable (default: octave bands)");
    add_frame_options(b, bands.frames, true, "N/2");
    b->add_flag("--json", bands.json, "Print JSON instead of a table");
    add_board_options(b, common);

    auto* p =
        app.add_subcommand("peak", "Strongest frequencies and the overall level of a sound file");
    p->add_option("input", peak.input, "Sound file")->required();
    p->add_option("-k,--count", peak.count, "Number of peaks")->default_val(1);
    add_frame_options(p, peak.frames, false, "N/2");
    p->add_flag("--json", peak.json, "Print JSON instead of a table");
    add_board_options(p, common);

    auto* c = app.add_subcommand(
        "correlate", "Translation between two grey-scale PNG images by 2-D cross-correlation");
    c->add_option("first", corr.first, "Image A (PNG)")->required();
    c->add_option("second", corr.second, "Image B (PNG): A moved by the reported shift")
        ->required();
    c->add_option("-n,--size", corr.size,
                  "Square size N, a power of two (default: fits the images, at most 1024)");
    c->add_option("--png", corr.png, "Surface output (default: FIRST-correlation.png)");
    c->add_flag("--no-png", corr.no_png, "Write no surface image");
    c->add_option("--method", corr.method,
                  "phase: correlation of the spectra's phases, a sharp peak for any texture; "
                  "plain: the images' own cross-correlation")
        ->default_val(corr.method)
        ->check(CLI::IsMember({"phase", "plain"}));
    c->add_flag("--json", corr.json, "Print JSON");
    add_board_options(c, common);

    WisdomOptions wisdom;
    auto* w = add_wisdom_command(app, wisdom);

    const std::string first = argc > 1 ? argv[1] : "";
    if (!first.empty() && first[0] != '-' && first != "demo" && first != "spectrum" &&
        first != "spectrogram" && first != "bands" && first != "peak" && first != "correlate" &&
        first != "wisdom") {
        std::cerr << "zadador: unknown command '" << argv[1]
                  << "' (demo, spectrum, spectrogram, bands, peak, correlate, wisdom)\n";
        return kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        while (!what.empty() && what.back() == '\n') {
            what.pop_back();
        }
        std::cerr << "zadador: " << what << " (see zadador --help)\n";
        return kExitUsage;
    }

    try {
        if (d->parsed()) {
            return run_demo(common, demo);
        }
        if (s->parsed()) {
            return run_spectrum(common, spectrum);
        }
        if (g->parsed()) {
            return run_spectrogram(common, gram);
        }
        if (b->parsed()) {
            return run_bands(common, bands);
        }
        if (p->parsed()) {
            return run_peak(common, peak);
        }
        if (c->parsed()) {
            return run_correlate(common, corr);
        }
        if (w->parsed()) {
            return run_wisdom(wisdom);
        }
    } catch (const ToolError& e) {
        std::fflush(stdout);
        std::cerr << "zadador: " << e.what() << "\n";
        return e.status();
    } catch (const std::bad_alloc&) {
        std::cerr << "zadador: out of memory\n";
        return kExitInput;
    } catch (const std::exception& e) {
        std::cerr << "zadador: " << e.what() << "\n";
        return kExitInput;
    }
    return kExitUsage;
}
