// The spectrum subcommand: the mean power spectrum of a sound file.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <iterator>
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

// Averages the power of a sound file's frames for each channel and writes the result as CSV, JSON
// and a PNG plot. setup_spectrum binds the command line to one SpectrumOptions and returns a
// callable that passes it to run_spectrum after parsing. The run checks the scale, axis range and
// output paths before it opens the audio session, then converts the mean powers to the chosen
// scale once. The CSV, JSON and plot builders share those converted values, and the outputs are
// committed together before any status line is printed.
struct SpectrumOptions {
    FrameOptions frames;
    std::string scale = "dbfs";
    std::string csv, png;  // empty: derived from the input's name; "-": standard output
    std::string json;      // empty: none
    bool no_png = false;
    std::string y_range;  // LO:HI of the plot's y axis; empty: the data's
    bool log_frequency = false;
};

// The fields of one channel's result: a mono run's whole document.
void spectrum_fields(Json& j, const SpectrumOptions& o, const AudioSession& s,
                     const PowerScale& scale, long long frames, const std::vector<double>& values) {
    // The caller has already opened the object and closes it afterwards. A scale given as "log" is
    // reported as "db", so both spellings yield the same document.
    j.value("input", o.frames.input)
        .value("sample_rate_hz", s.rate())
        .value("size", s.framing.n)
        .value("hop", static_cast<long long>(s.framing.hop))
        .value("bin_hz", s.bin_hz())
        .value("window", window_name(s.framing.window))
        .value("frames", frames)
        .value("filtered", s.filtered())
        .value("scale", o.scale == "log" ? std::string("db") : o.scale)
        .begin_array("frequency_hz");
    // Both arrays run over values, so entry k of one belongs to entry k of the other. With 46.875
    // Hz per bin, k = 2 gives 93.75.
    for (std::size_t k = 0; k < values.size(); ++k) {
        j.value("", static_cast<double>(k) * s.bin_hz());
    }
    j.end_array().begin_array(scale.column());
    for (double v : values) {
        j.value("", v);
    }
    j.end_array();
}

// Mono: the fields at the top; several channels: the input, the channel
// count and one object of fields per channel.
std::string spectrum_json(const SpectrumOptions& o, const AudioSession& s, const PowerScale& scale,
                          long long frames, const std::vector<std::vector<double>>& values) {
    Json j;
    j.begin_object();
    // values must hold at least one channel, since the mono form reads values[0] unconditionally.
    if (!s.several()) {
        spectrum_fields(j, o, s, scale, frames, values[0]);
        return j.end_object().str();
    }
    j.value("input", o.frames.input)
        .value("sample_rate_hz", s.rate())
        .value("channel_count", s.outputs())
        .begin_array("channels");
    for (std::size_t c = 0; c < values.size(); ++c) {
        j.begin_object().value("channel", s.input.channel_number(static_cast<int>(c)));
        spectrum_fields(j, o, s, scale, frames, values[c]);
        j.end_object();
    }
    return j.end_array().end_object().str();
}

// frequency_hz,LEVEL rows; with several channels a leading channel column.
std::string spectrum_csv(const AudioSession& s, const PowerScale& scale,
                         const std::vector<std::vector<double>>& values) {
    std::ostringstream csv;
    csv << (s.several() ? "channel," : "") << "frequency_hz," << scale.column() << "\n";
    for (std::size_t c = 0; c < values.size(); ++c) {
        // The prefix is empty in the same case in which the header leaves out its channel column,
        // so rows and header keep equal column counts.
        const std::string channel =
            s.several() ? std::to_string(s.input.channel_number(static_cast<int>(c))) + "," : "";
        for (std::size_t k = 0; k < values[c].size(); ++k) {
            // Frequencies are rounded to six significant digits, so 12345.678 becomes 12345.7.
            // Channel 2, bin 3 at 46.875 Hz per bin with level -40.5 gives the row
            // 2,140.625,-40.5.
            csv << channel << fmt("%.6g", static_cast<double>(k) * s.bin_hz()) << ","
                << fmt("%.9g", values[c][k]) << "\n";
        }
    }
    return csv.str();
}

// One line per channel, each labelled with several channels.
LinePlot spectrum_figure(const SpectrumOptions& o, const AudioSession& s, const PowerScale& scale,
                         long long frames, const std::vector<std::vector<double>>& values) {
    static constexpr Rgb kColours[] = {{0.12, 0.35, 0.65}, {0.85, 0.33, 0.1}, {0.2, 0.6, 0.2},
                                       {0.55, 0.25, 0.65}, {0.6, 0.45, 0.1},  {0.1, 0.6, 0.65},
                                       {0.8, 0.2, 0.5},    {0.35, 0.35, 0.35}};
    std::vector<Series> lines;
    for (std::size_t c = 0; c < values.size(); ++c) {
        lines.push_back(spectrum_series(values[c], s.rate(), s.framing.n));
        // A single line keeps the colour and label that spectrum_series gave it. With several
        // channels the eight colours repeat: the ninth channel, c = 8, takes the first one again.
        if (s.several()) {
            lines.back().colour = kColours[c % std::size(kColours)];
            lines.back().label =
                "channel " + std::to_string(s.input.channel_number(static_cast<int>(c)));
        }
    }
    const std::string channels = s.input.channel_text();
    // On a logarithmic scale 140 limits the default y range in dB, as the --y-range help
    // describes; a linear scale passes 0 instead.
    return spectrum_plot(
        "Mean power spectrum of " + file_name(o.frames.input) + " (" +
            (channels.empty() ? "" : channels + ", ") + describe(s.framing, frames) + ")",
        scale.label(), s.rate(), std::move(lines), scale.logarithmic() ? 140.0 : 0.0);
}

int run_spectrum(const CommonOptions& common, const SpectrumOptions& o) {
    const ScaleKind kind = PowerScale::parse(o.scale);
    SpectrumAxes axes;
    axes.log_frequency = o.log_frequency;
    // The assignment inside the condition stores the parsed range and tests it at once. An empty
    // option skips the parse and leaves axes.y_range as constructed.
    if (!o.y_range.empty() && !(axes.y_range = parse_y_range(o.y_range))) {
        throw UsageError("--y-range " + o.y_range + " is not LO:HI with finite LO < HI");
    }
    // With --json, the CSV and the plot are written only when named.
    const bool want_csv = !o.csv.empty() || o.json.empty();
    // --no-png wins even over a named --png. With --json r.json --png p.png, the run writes those
    // two and no CSV.
    const bool want_png = !o.no_png && (!o.png.empty() || o.json.empty());
    const std::string csv_path =
        o.csv.empty() ? derived_name(o.frames.input, "-spectrum.csv") : o.csv;
    const std::string png = o.png.empty() ? derived_name(o.frames.input, "-spectrum.png") : o.png;
    // An unwanted output goes in as an empty path, like an absent --json, so a derived name that
    // will not be written is not checked.
    check_outputs(
        {o.frames.input},
        {{"--csv", want_csv ? csv_path : ""}, {"--json", o.json}, {"--png", want_png ? png : ""}});
    AudioSession s(common, o.frames, 2, true, "zadador: spectrum");
    const std::vector<MeanSpectrum> means = s.means(MeanOf::power);
    s.check_length();
    const PowerScale scale = s.scale(kind);
    // The first channel's frame count is reported for every channel, so the channels must be
    // averaged over equally many frames.
    const long long frames = means[0].frames;

    std::vector<std::vector<double>> values;
    for (const auto& m : means) {
        // The vector gets its full size first because transform writes through begin() and does
        // not grow it.
        values.emplace_back(m.power.size());
        std::transform(m.power.begin(), m.power.end(), values.back().begin(),
                       [&](double p) { return scale.from_power(p); });
    }
    const std::string channels = s.input.channel_text();
    const std::string what = std::to_string(means[0].power.size()) + " bins, " +
                             (channels.empty() ? "" : channels + ", ") +
                             describe(s.framing, frames) + (s.filtered() ? ", filtered" : "");
    OutputFiles out;
    if (want_csv) {
        out.text(csv_path, spectrum_csv(s, scale, values));
    }
    if (!o.json.empty()) {
        out.text(o.json, spectrum_json(o, s, scale, frames, values));
    }
    if (want_png) {
        LinePlot plot = spectrum_figure(o, s, scale, frames, values);
        set_spectrum_axes(plot, axes, s.rate(), s.framing.n);
        // The figure is saved to the path t handed to the callback, not to png directly. plot is
        // captured by reference and ends with this block, so the callback must have run by then.
        out.write(png, [&](const std::string& t) {
            // The canvas size and the drawing rectangle must stay equal for the plot to fill the
            // image.
            save_figure(t, 900, 480, [&](cairo_t* cr) {
                draw_line_plot(cr, {0, 0, 900, 480}, plot);
            });
        });
    }
    // The "wrote" lines come after this, so an exception up to here leaves none of them printed.
    out.commit();
    // With an output on standard output, these lines go to standard error.
    std::ostream& status = out.status();
    if (want_csv) {
        status << "wrote " << output_name(csv_path) << " (" << what << ")\n";
    }
    if (!o.json.empty()) {
        status << "wrote " << output_name(o.json) << " (" << what << ")\n";
    }
    if (want_png) {
        status << "wrote " << output_name(png) << "\n";
    }
    return 0;
}

}  // namespace

CommandRun setup_spectrum(CLI::App& app, CommonOptions& common) {
    // CLI11 keeps references to these fields and fills them during parsing, after this function
    // has returned. The returned callable holds a copy of the pointer, which keeps them alive
    // until the run.
    auto o = std::make_shared<SpectrumOptions>();
    app.add_option("input", o->frames.input, "Sound file (WAV, FLAC, ...); - reads standard input")
        ->required();
    add_frame_options(app, o->frames, true, "N/2");
    // The default shown in the help is read from the struct, so the two cannot drift apart.
    app.add_option("--scale", o->scale,
                   "dbfs: dB relative to a full-scale sine; dbfs-hz: power spectral density, dBFS "
                   "per Hz; db (or log): 10 log10 of the board's power; power: the board's power")
        ->default_val(o->scale);
    app.add_option("--csv", o->csv,
                   "CSV output, - for standard output (default: INPUT-spectrum.csv, unless "
                   "--json is given)");
    add_json_option(app, o->json, "JSON output");
    app.add_option("--png", o->png,
                   "Plot output, - for standard output (default: INPUT-spectrum.png, unless "
                   "--json is given)");
    app.add_flag("--no-png", o->no_png, "Write no plot");
    app.add_option("--y-range", o->y_range,
                   "The plot's y axis from LO to HI, in the --scale's unit (default: the data's "
                   "range, at most 140 dB)");
    app.add_flag("--log-frequency", o->log_frequency,
                 "A logarithmic frequency axis on the plot, from the first bin to rate/2");
    add_board_options(app, common);
    // common is captured by reference, so the caller's object must outlive the callable.
    return [&common, o] { return run_spectrum(common, *o); };
}

}  // namespace zt
