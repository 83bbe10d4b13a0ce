// The bands subcommand: levels in frequency bands and overall.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "audio_session.h"
#include "commands.h"
#include "errors.h"
#include "output.h"

namespace zt {
namespace {

struct BandsOptions {
    FrameOptions frames;
    std::vector<std::string> bands;  // LO:HI, Hz
    bool json = false;
};

int run_bands(const CommonOptions& common, const BandsOptions& o) {
    std::vector<Band> bands;
    for (const auto& text : o.bands) {
        const auto b = parse_band(text);
        if (!b) {
            throw UsageError("--band " + text + " is not LO:HI in Hz with 0 <= LO <= HI");
        }
        bands.push_back(*b);
    }
    AudioSession s(common, o.frames, 2, true, "zadador: bands");
    if (bands.empty()) {
        bands = octave_bands(s.rate());
    }
    const Framing& f = s.framing;
    const MeanSpectrum mean = mean_rfft_power(s.board, s.frames(), &s.progress);
    s.progress.finish();
    const std::vector<float> spectrum = magnitude_spectrum(mean.power, f.n);
    const double energy = f.energy();
    const int mode = s.board.mode();

    struct Row {
        std::string name;
        double lo, hi;
        BinRange bins;
        double level, rms;
    };
    std::vector<Row> rows;
    for (const auto& b : bands) {
        Row r{fmt("%g", b.lo_hz) + ":" + fmt("%g", b.hi_hz), b.lo_hz, b.hi_hz,
              band_bins(b.lo_hz, b.hi_hz, s.rate(), f.n),    0.0,     0.0};
        r.level = r.bins.empty() ? 0.0 : band_level(spectrum, r.bins.from, r.bins.to);
        r.rms = band_rms(r.level, f.n, energy, mode);
        rows.push_back(r);
    }
    Row all{"overall", 0.0, s.rate() / 2, {0, f.n / 2}, overall_level(spectrum), 0.0};
    all.rms = band_rms(all.level, f.n, energy, mode);
    rows.push_back(all);

    if (o.json) {
        Json j;
        j.begin_object()
            .value("input", o.frames.input)
            .value("sample_rate_hz", s.rate())
            .value("size", f.n)
            .value("hop", static_cast<long long>(f.hop))
            .value("window", window_name(f.window))
            .value("frames", mean.frames)
            .value("filtered", s.filtered())
            .begin_array("bands");
        for (const auto& r : rows) {
            j.begin_object()
                .value("name", r.name)
                .value("lo_hz", r.lo)
                .value("hi_hz", r.hi)
                .value("bin_from", r.bins.from)
                .value("bin_to", r.bins.to)
                .value("level", r.level)
                .value("rms", r.rms)
                .value("dbfs", rms_to_dbfs(r.rms))
                .end_object();
        }
        j.end_array().end_object();
        std::cout << j.str();
        return 0;
    }
    std::cout << o.frames.input << ": " << fmt("%g", s.rate()) << " Hz, "
              << describe(f, mean.frames) << (s.filtered() ? ", filtered" : "") << "\n";
    Table t({"band (Hz)", "bins", "level", "rms", "dBFS"});
    for (const auto& r : rows) {
        t.add(
            {r.name,
             r.bins.empty() ? "-" : std::to_string(r.bins.from) + ".." + std::to_string(r.bins.to),
             fmt("%.6g", r.level), fmt("%.6g", r.rms), fmt("%.2f", rms_to_dbfs(r.rms))});
    }
    t.print(std::cout);
    return 0;
}

}  // namespace

CommandRun setup_bands(CLI::App& app, CommonOptions& common) {
    auto o = std::make_shared<BandsOptions>();
    app.add_option("input", o->frames.input, "Sound file")->required();
    app.add_option("-b,--band", o->bands, "Band LO:HI in Hz, repeatable (default: octave bands)");
    add_frame_options(app, o->frames, true, "N/2");
    app.add_flag("--json", o->json, "Print JSON instead of a table");
    add_board_options(app, common);
    return [&common, o] { return run_bands(common, *o); };
}

}  // namespace zt
