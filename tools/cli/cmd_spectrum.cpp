// The spectrum subcommand: the mean power spectrum of a sound file.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <sstream>

#include "audio_session.h"
#include "commands.h"
#include "errors.h"
#include "figures.h"
#include "output.h"
#include "output_files.h"

namespace zt {
namespace {

struct SpectrumOptions {
    FrameOptions frames;
    std::string scale = "dbfs";
    std::string csv, png;  // empty: derived from the input's name; "-": standard output
    std::string json;      // empty: none
    bool no_png = false;
};

int run_spectrum(const CommonOptions& common, const SpectrumOptions& o) {
    const ScaleKind kind = PowerScale::parse(o.scale);
    // The CSV goes to its default name unless only --json is asked for.
    const bool want_csv = !o.csv.empty() || o.json.empty();
    const std::string csv_path =
        o.csv.empty() ? derived_name(o.frames.input, "-spectrum.csv") : o.csv;
    const std::string png = o.png.empty() ? derived_name(o.frames.input, "-spectrum.png") : o.png;
    check_outputs(
        {o.frames.input},
        {{"--csv", want_csv ? csv_path : ""}, {"--json", o.json}, {"--png", o.no_png ? "" : png}});
    AudioSession s(common, o.frames, 2, true, "zadador: spectrum");
    const MeanSpectrum mean = mean_power(s.board, s.frames(), &s.progress);
    s.progress.finish();
    s.check_length();
    const PowerScale scale = s.scale(kind);

    std::vector<double> values(mean.power.size());
    std::ostringstream csv;
    csv << "frequency_hz," << scale.column() << "\n";
    for (std::size_t k = 0; k < mean.power.size(); ++k) {
        values[k] = scale.from_power(mean.power[k]);
        csv << fmt("%.6g", static_cast<double>(k) * s.bin_hz()) << "," << fmt("%.9g", values[k])
            << "\n";
    }
    const std::string what = std::to_string(mean.power.size()) + " bins, " +
                             describe(s.framing, mean.frames) + (s.filtered() ? ", filtered" : "");
    OutputFiles out;
    if (want_csv) {
        out.text(csv_path, csv.str());
    }
    if (!o.json.empty()) {
        Json j;
        j.begin_object()
            .value("input", o.frames.input)
            .value("sample_rate_hz", s.rate())
            .value("size", s.framing.n)
            .value("hop", static_cast<long long>(s.framing.hop))
            .value("bin_hz", s.bin_hz())
            .value("window", window_name(s.framing.window))
            .value("frames", mean.frames)
            .value("filtered", s.filtered())
            .value("scale", o.scale == "log" ? std::string("db") : o.scale)
            .begin_array("frequency_hz");
        for (std::size_t k = 0; k < values.size(); ++k) {
            j.value("", static_cast<double>(k) * s.bin_hz());
        }
        j.end_array().begin_array(scale.column());
        for (double v : values) {
            j.value("", v);
        }
        j.end_array().end_object();
        out.text(o.json, j.str());
    }
    if (!o.no_png) {
        const LinePlot plot =
            spectrum_plot("Mean power spectrum of " + file_name(o.frames.input) + " (" +
                              describe(s.framing, mean.frames) + ")",
                          scale.label(), s.rate(), {spectrum_series(values, s.rate(), s.framing.n)},
                          scale.logarithmic() ? 140.0 : 0.0);
        out.write(png, [&](const std::string& t) {
            save_figure(t, 900, 480, [&](cairo_t* cr) {
                draw_line_plot(cr, {0, 0, 900, 480}, plot);
            });
        });
    }
    out.commit();
    // With an output on standard output, these lines go to standard error.
    std::ostream& status = out.status();
    if (want_csv) {
        status << "wrote " << output_name(csv_path) << " (" << what << ")\n";
    }
    if (!o.json.empty()) {
        status << "wrote " << output_name(o.json) << " (" << what << ")\n";
    }
    if (!o.no_png) {
        status << "wrote " << output_name(png) << "\n";
    }
    return 0;
}

}  // namespace

CommandRun setup_spectrum(CLI::App& app, CommonOptions& common) {
    auto o = std::make_shared<SpectrumOptions>();
    app.add_option("input", o->frames.input, "Sound file (WAV, FLAC, ...); - reads standard input")
        ->required();
    add_frame_options(app, o->frames, true, "N/2");
    app.add_option("--scale", o->scale,
                   "dbfs: dB relative to a full-scale sine; db (or log): 10 log10 of the board's "
                   "power; power: the board's power")
        ->default_val(o->scale);
    app.add_option("--csv", o->csv,
                   "CSV output, - for standard output (default: INPUT-spectrum.csv, unless only "
                   "--json is given)");
    add_json_option(app, o->json, "JSON output");
    app.add_option("--png", o->png,
                   "Plot output, - for standard output (default: INPUT-spectrum.png)");
    app.add_flag("--no-png", o->no_png, "Write no plot");
    add_board_options(app, common);
    return [&common, o] { return run_spectrum(common, *o); };
}

}  // namespace zt
