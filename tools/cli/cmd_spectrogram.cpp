// The spectrogram subcommand: the power spectrum of each frame of a sound
// file, as an image.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <memory>

#include "audio_session.h"
#include "commands.h"
#include "errors.h"
#include "figures.h"
#include "output.h"
#include "output_files.h"

namespace zt {
namespace {

struct SpectrogramOptions {
    FrameOptions frames{"", 512, 0, "hann", "", 0};  // hop 0: size / 4
    std::string scale = "dbfs";
    double range_db = 90.0;
    int max_columns = 2000;
    std::string png;
    bool no_png = false;
};

int run_spectrogram(const CommonOptions& common, const SpectrogramOptions& o) {
    if (!(o.range_db > 0.0 && o.range_db <= 400.0)) {
        throw UsageError("--range must be from 0 to 400 dB");
    }
    const ScaleKind kind = PowerScale::parse(o.scale);
    AudioSession s(common, o.frames, 4, true, "zadador: spectrogram");
    const long long expected = s.reader.expected();
    // Long files: neighbouring frames share a column (their maximum), so
    // that the image stays a sensible width.
    const long long group =
        std::max<long long>(1, (expected + o.max_columns - 1) / std::max(1, o.max_columns));
    const int bins = s.framing.n / 2 + 1;
    std::vector<float> column(static_cast<std::size_t>(bins));
    std::vector<std::vector<float>> columns;
    long long frames = 0;
    const NextFrame next = s.frames();
    while (true) {
        std::fill(column.begin(), column.end(), -1e30f);
        long long in_column = 0;
        for (; in_column < group; ++in_column) {
            const auto rows = log_power_frames(s.board, next, nullptr, 1);
            if (rows.empty()) {
                break;
            }
            for (int k = 0; k < bins; ++k) {
                column[k] = std::max(column[k], rows[0][k]);
            }
            ++frames;
        }
        s.progress.update(frames);
        if (in_column == 0) {
            break;
        }
        columns.push_back(column);
        if (in_column < group) {
            break;
        }
    }
    s.progress.finish();
    s.check_length();
    const PowerScale scale = s.scale(kind);
    for (auto& c : columns) {
        for (float& v : c) {
            v = static_cast<float>(scale.from_db(v));
        }
    }

    const double seconds_per_column = static_cast<double>(s.framing.hop * group) / s.rate();
    HeatMap map = spectrogram_map(
        columns, s.rate(), s.framing.n, seconds_per_column, o.range_db,
        "Spectrogram of " + file_name(o.frames.input) + " (" + describe(s.framing, frames) + ")",
        scale.label());
    if (!scale.logarithmic()) {
        map.v_lo = 0.0;
        float top = 0.0f;
        for (float v : map.values) {
            top = std::max(top, v);
        }
        map.v_hi = top > 0.0f ? top : 1.0;
    }
    const std::string png =
        o.png.empty() ? derived_name(o.frames.input, "-spectrogram.png") : o.png;
    if (!o.no_png) {
        OutputFiles out;
        out.write(png, [&](const std::string& t) {
            save_figure(t, 1000, 520, [&](cairo_t* cr) {
                draw_heat_map(cr, {0, 0, 1000, 520}, map);
            });
        });
        out.commit();
    }
    float top = -1e30f;
    for (float v : map.values) {
        top = std::max(top, v);
    }
    const std::string top_text = kind == ScaleKind::dbfs ? fmt("%.2f dBFS", top)
                                 : kind == ScaleKind::db ? fmt("%.2f dB", top)
                                                         : fmt("%.6g", top);
    std::cout << (o.no_png ? "computed" : "wrote " + png) << " (" << describe(s.framing, frames)
              << ", " << map.cols << " columns, " << bins << " bins; top " << top_text << ")\n";
    return 0;
}

}  // namespace

CommandRun setup_spectrogram(CLI::App& app, CommonOptions& common) {
    auto o = std::make_shared<SpectrogramOptions>();
    app.add_option("input", o->frames.input, "Sound file")->required();
    add_frame_options(app, o->frames, true, "N/4");
    app.add_option("--scale", o->scale,
                   "dbfs: dB relative to a full-scale sine; db (or log): 10 log10 of the board's "
                   "power; power: the board's power, on a linear colour scale")
        ->default_val(o->scale);
    app.add_option("--range", o->range_db, "Colour range below the top, in dB")->default_val(90);
    app.add_option("--columns", o->max_columns, "Most image columns; more frames share columns")
        ->default_val(2000)
        ->check(CLI::Range(1, 8000));
    app.add_option("--png", o->png, "Image output (default: INPUT-spectrogram.png)");
    app.add_flag("--no-png", o->no_png, "Compute the frames, write no image");
    add_board_options(app, common);
    return [&common, o] { return run_spectrogram(common, *o); };
}

}  // namespace zt
