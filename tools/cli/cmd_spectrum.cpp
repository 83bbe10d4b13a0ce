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

namespace zt {
namespace {

struct SpectrumOptions {
    FrameOptions frames;
    std::string scale = "log";
    std::string csv, png;  // empty: derived from the input's name
    bool no_png = false;
};

int run_spectrum(const CommonOptions& common, const SpectrumOptions& o) {
    if (o.scale != "log" && o.scale != "power") {
        throw UsageError("--scale " + o.scale + " is not log or power");
    }
    const bool log = o.scale == "log";
    AudioSession s(common, o.frames, 2, true, "zadador: spectrum");
    const MeanSpectrum mean = mean_power(s.board, s.frames(), &s.progress);
    s.progress.finish();

    std::vector<double> values(mean.power.size());
    std::ostringstream csv;
    csv << "frequency_hz," << (log ? "power_db" : "power") << "\n";
    for (std::size_t k = 0; k < mean.power.size(); ++k) {
        values[k] = log ? power_to_db(mean.power[k]) : mean.power[k];
        csv << fmt("%.6g", static_cast<double>(k) * s.bin_hz()) << "," << fmt("%.9g", values[k])
            << "\n";
    }
    const std::string csv_path =
        o.csv.empty() ? derived_name(o.frames.input, "-spectrum.csv") : o.csv;
    write_text_file(csv_path, csv.str());
    std::cout << "wrote " << csv_path << " (" << mean.power.size() << " bins, "
              << describe(s.framing, mean.frames) << (s.filtered() ? ", filtered" : "") << ")\n";
    if (!o.no_png) {
        const std::string png =
            o.png.empty() ? derived_name(o.frames.input, "-spectrum.png") : o.png;
        const LinePlot plot =
            spectrum_plot(std::string(log ? "Mean log-power spectrum" : "Mean power spectrum") +
                              " of " + file_name(o.frames.input),
                          log ? "power (dB)" : "power", s.rate(),
                          {spectrum_series(values, s.rate(), s.framing.n)}, log ? 140.0 : 0.0);
        save_figure(png, 900, 480, [&](cairo_t* cr) {
            draw_line_plot(cr, {0, 0, 900, 480}, plot);
        });
        std::cout << "wrote " << png << "\n";
    }
    return 0;
}

}  // namespace

CommandRun setup_spectrum(CLI::App& app, CommonOptions& common) {
    auto o = std::make_shared<SpectrumOptions>();
    app.add_option("input", o->frames.input, "Sound file (WAV, FLAC, ...)")->required();
    add_frame_options(app, o->frames, true, "N/2");
    app.add_option("--scale", o->scale, "log (dB) or power")->default_val("log");
    app.add_option("--csv", o->csv, "CSV output (default: INPUT-spectrum.csv)");
    app.add_option("--png", o->png, "Plot output (default: INPUT-spectrum.png)");
    app.add_flag("--no-png", o->no_png, "Write no plot");
    add_board_options(app, common);
    return [&common, o] { return run_spectrum(common, *o); };
}

}  // namespace zt
