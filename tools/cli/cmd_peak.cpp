// The peak subcommand: the strongest frequencies of a sound file.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "audio_session.h"
#include "commands.h"
#include "errors.h"
#include "output.h"
#include "output_files.h"

namespace zt {
namespace {

struct PeakOptions {
    FrameOptions frames;
    int count = 1;
    // Below about -120 dBFS lie the rounding spurs of 24-bit and float
    // files, not signal.
    double threshold_dbfs = -120.0;
    double min_distance_hz = 0.0;
    double prominence_db = 6.0;
    std::string json;  // empty: a table
};

int run_peak(const CommonOptions& common, const PeakOptions& o) {
    if (o.count < 1 || o.count > 64) {
        throw UsageError("--count must be from 1 to 64");
    }
    if (!(o.min_distance_hz >= 0.0) || !(o.prominence_db >= 0.0)) {
        throw UsageError("--min-distance and --prominence must not be negative");
    }
    check_outputs({o.frames.input}, {{"--json", o.json}});
    AudioSession s(common, o.frames, 2, false, "zadador: peak");
    const Framing& f = s.framing;
    const MeanSpectrum mean = mean_rfft_power(s.board, s.frames(), &s.progress);
    s.progress.finish();
    s.check_length();
    const double df = s.bin_hz();
    const int mode = s.board.mode();
    PeakSearch search;
    search.count = o.count;
    search.threshold_dbfs = o.threshold_dbfs;
    search.min_distance_bins = o.min_distance_hz / df;
    search.prominence_db = o.prominence_db;
    const std::vector<Peak> peaks = find_peaks(mean.power, s.window(), s.lobe_bins(), mode, search);
    const double overall = rms_to_dbfs(
        band_rms(overall_level(magnitude_spectrum(mean.power, f.n)), f.n, s.window_energy(), mode));

    if (!o.json.empty()) {
        Json j;
        j.begin_object()
            .value("input", o.frames.input)
            .value("sample_rate_hz", s.rate())
            .value("size", f.n)
            .value("bin_hz", df)
            .value("window", window_name(f.window))
            .value("frames", mean.frames)
            .value("overall_dbfs", overall)
            .begin_array("peaks");
        for (const auto& p : peaks) {
            j.begin_object()
                .value("frequency_hz", p.bin * df)
                .value("bin", p.bin)
                .value("dbfs", p.dbfs)
                .value("prominence_db", p.prominence_db)
                .end_object();
        }
        j.end_array().end_object();
        write_json(o.json, j.str());
        return 0;
    }
    std::cout << s.input.path() << ": " << fmt("%g", s.rate()) << " Hz, "
              << describe(f, mean.frames) << ", bin " << fmt("%.4g", df) << " Hz\n";
    Table t({"peak", "frequency (Hz)", "bin", "level (dBFS)", "prominence (dB)"});
    int rank = 0;
    for (const auto& p : peaks) {
        t.add({std::to_string(++rank), fmt("%.2f", p.bin * df), fmt("%.3f", p.bin),
               fmt("%.2f", p.dbfs), fmt("%.1f", p.prominence_db)});
    }
    t.add({"overall", "", "", fmt("%.2f", overall), ""});
    t.print(std::cout);
    if (peaks.empty()) {
        std::cout << "no peak stands " << fmt("%g", o.prominence_db)
                  << " dB above its surroundings\n";
    }
    return 0;
}

}  // namespace

CommandRun setup_peak(CLI::App& app, CommonOptions& common) {
    auto o = std::make_shared<PeakOptions>();
    app.add_option("input", o->frames.input, "Sound file; - reads standard input")->required();
    app.add_option("-k,--count", o->count, "Most peaks reported, strongest first")->default_val(1);
    app.add_option("--threshold", o->threshold_dbfs,
                   "Report only peaks at or above this level, in dBFS")
        ->default_val(o->threshold_dbfs);
    app.add_option("--min-distance", o->min_distance_hz,
                   "Drop a peak closer than this to a stronger one, in Hz")
        ->default_val(0);
    app.add_option("--prominence", o->prominence_db,
                   "How far a peak must stand above its surroundings, in dB")
        ->default_val(6);
    add_frame_options(app, o->frames, false, "N/2");
    add_json_option(app, o->json, "JSON instead of a table");
    add_board_options(app, common);
    return [&common, o] { return run_peak(common, *o); };
}

}  // namespace zt
