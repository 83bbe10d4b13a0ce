// The peak subcommand: the strongest frequencies of a sound file.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "audio_session.h"
#include "commands.h"
#include "errors.h"
#include "output.h"

namespace zt {
namespace {

struct PeakOptions {
    FrameOptions frames;
    int count = 1;
    bool json = false;
};

int run_peak(const CommonOptions& common, const PeakOptions& o) {
    if (o.count < 1 || o.count > 64) {
        throw UsageError("--count must be from 1 to 64");
    }
    AudioSession s(common, o.frames, 2, false, "zadador: peak");
    const Framing& f = s.framing;
    const MeanSpectrum mean = mean_rfft_power(s.board, s.frames(), &s.progress);
    s.progress.finish();
    const std::vector<float> spectrum = magnitude_spectrum(mean.power, f.n);
    const std::vector<Peak> peaks =
        find_peaks(mean.power, f.n, o.count, window_lobe_bins(f.window));
    const double overall = overall_level(spectrum);
    const double energy = f.energy();
    const double df = s.bin_hz();
    const int mode = s.board.mode();

    if (o.json) {
        Json j;
        j.begin_object()
            .value("input", o.frames.input)
            .value("sample_rate_hz", s.rate())
            .value("size", f.n)
            .value("bin_hz", df)
            .value("window", window_name(f.window))
            .value("frames", mean.frames)
            .value("overall_level", overall)
            .value("overall_dbfs", rms_to_dbfs(band_rms(overall, f.n, energy, mode)))
            .begin_array("peaks");
        for (const auto& p : peaks) {
            const double rms = band_rms(p.level, f.n, energy, mode);
            j.begin_object()
                .value("frequency_hz", p.bin * df)
                .value("bin", p.bin)
                .value("level", p.level)
                .value("rms", rms)
                .value("dbfs", rms_to_dbfs(rms))
                .end_object();
        }
        j.end_array().end_object();
        std::cout << j.str();
        return 0;
    }
    std::cout << o.frames.input << ": " << fmt("%g", s.rate()) << " Hz, "
              << describe(f, mean.frames) << ", bin " << fmt("%.4g", df) << " Hz\n";
    Table t({"peak", "frequency (Hz)", "bin", "rms", "dBFS"});
    int rank = 0;
    for (const auto& p : peaks) {
        const double rms = band_rms(p.level, f.n, energy, mode);
        t.add({std::to_string(++rank), fmt("%.2f", p.bin * df), fmt("%.3f", p.bin),
               fmt("%.6g", rms), fmt("%.2f", rms_to_dbfs(rms))});
    }
    const double all = band_rms(overall, f.n, energy, mode);
    t.add({"overall", "", "", fmt("%.6g", all), fmt("%.2f", rms_to_dbfs(all))});
    t.print(std::cout);
    return 0;
}

}  // namespace

CommandRun setup_peak(CLI::App& app, CommonOptions& common) {
    auto o = std::make_shared<PeakOptions>();
    app.add_option("input", o->frames.input, "Sound file")->required();
    app.add_option("-k,--count", o->count, "Number of peaks")->default_val(1);
    add_frame_options(app, o->frames, false, "N/2");
    app.add_flag("--json", o->json, "Print JSON instead of a table");
    add_board_options(app, common);
    return [&common, o] { return run_peak(common, *o); };
}

}  // namespace zt
