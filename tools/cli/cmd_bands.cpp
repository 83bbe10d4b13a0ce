// The bands subcommand: levels in frequency bands and overall.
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

struct BandsOptions {
    FrameOptions frames;
    std::vector<std::string> bands;  // LO:HI, Hz
    int fraction = 1;                // octave or third-octave
    std::string json;                // empty: a table
};

struct Row {
    std::string name;
    double lo = 0.0, hi = 0.0;
    BinRange bins;
    double level = 0.0;  // sqrt of the summed |X[k]|^2 (ZOBAR_POverAll)
    double dbfs = 0.0;
    bool merged = false;
};

int run_bands(const CommonOptions& common, const BandsOptions& o) {
    std::vector<Band> custom;
    for (const auto& text : o.bands) {
        const auto b = parse_band(text);
        if (!b) {
            throw UsageError("--band " + text + " is not LO:HI in Hz with 0 <= LO <= HI");
        }
        custom.push_back(*b);
    }
    check_outputs({o.frames.input}, {{"--json", o.json}});
    AudioSession s(common, o.frames, 2, true, "zadador: bands");
    const Framing& f = s.framing;
    const MeanSpectrum mean = mean_rfft_power(s.board, s.frames(), &s.progress);
    s.progress.finish();
    s.check_length();
    const std::vector<float> spectrum = magnitude_spectrum(mean.power, f.n);
    const double energy = s.window_energy();
    const int mode = s.board.mode();
    const int decimals = frequency_decimals(s.bin_hz());
    const auto hz = [&](double v) {
        return fmt(("%." + std::to_string(decimals) + "f").c_str(), v);
    };
    const auto dbfs = [&](double level) { return rms_to_dbfs(band_rms(level, f.n, energy, mode)); };

    std::vector<Row> rows;
    if (custom.empty()) {
        for (const auto& b : standard_bands(s.rate(), f.n, o.fraction)) {
            rows.push_back({b.name, b.lo_hz, b.hi_hz, b.bins, 0.0, 0.0, b.merged});
        }
    } else {
        for (const auto& b : custom) {
            rows.push_back({hz(b.lo_hz) + ":" + hz(b.hi_hz), b.lo_hz, b.hi_hz,
                            band_bins(b.lo_hz, b.hi_hz, s.rate(), f.n), 0.0, 0.0, false});
        }
    }
    // Standard bands share no bin, so their powers and the power of the
    // bins outside every band add up to the overall power.
    std::vector<bool> inside(static_cast<std::size_t>(f.n / 2 + 1), false);
    for (auto& r : rows) {
        r.level = r.bins.empty() ? 0.0 : band_level(spectrum, r.bins.from, r.bins.to);
        r.dbfs = dbfs(r.level);
        for (int k = r.bins.from; k <= r.bins.to; ++k) {
            inside[static_cast<std::size_t>(k)] = true;
        }
    }
    double outside_power = 0.0;
    for (std::size_t k = 0; k < inside.size(); ++k) {
        if (!inside[k]) {
            outside_power += static_cast<double>(spectrum[2 * k]) * spectrum[2 * k];
        }
    }
    const double overall = overall_level(spectrum);
    const bool any_merged =
        std::any_of(rows.begin(), rows.end(), [](const Row& r) { return r.merged; });
    const char* kind = !custom.empty() ? "custom" : o.fraction == 1 ? "octave" : "third-octave";

    if (!o.json.empty()) {
        Json j;
        j.begin_object()
            .value("input", o.frames.input)
            .value("sample_rate_hz", s.rate())
            .value("size", f.n)
            .value("hop", static_cast<long long>(f.hop))
            .value("window", window_name(f.window))
            .value("frames", mean.frames)
            .value("filtered", s.filtered())
            .value("bands_kind", kind)
            .begin_array("bands");
        for (const auto& r : rows) {
            j.begin_object()
                .value("name", r.name)
                .value("lo_hz", r.lo)
                .value("hi_hz", r.hi)
                .value("bin_from", r.bins.from)
                .value("bin_to", r.bins.to)
                .value("merged", r.merged)
                .value("dbfs", r.dbfs)
                .end_object();
        }
        j.end_array()
            .value("outside_dbfs", dbfs(std::sqrt(outside_power)))
            .value("overall_dbfs", dbfs(overall))
            .end_object();
        write_json(o.json, j.str());
        return 0;
    }
    std::cout << s.input.path() << ": " << fmt("%g", s.rate()) << " Hz, "
              << describe(f, mean.frames) << (s.filtered() ? ", filtered" : "") << ", " << kind
              << " bands\n";
    Table t({"band (Hz)", "from (Hz)", "to (Hz)", "bins", "level (dBFS)"});
    for (const auto& r : rows) {
        t.add(
            {r.name + (r.merged ? " *" : ""), hz(r.lo), hz(r.hi),
             r.bins.empty() ? "-" : std::to_string(r.bins.from) + ".." + std::to_string(r.bins.to),
             fmt("%.2f", r.dbfs)});
    }
    if (custom.empty()) {
        t.add({"outside", "", "", "", fmt("%.2f", dbfs(std::sqrt(outside_power)))});
    }
    t.add({"overall", hz(0.0), hz(s.rate() / 2), "0.." + std::to_string(f.n / 2),
           fmt("%.2f", dbfs(overall))});
    t.print(std::cout);
    if (any_merged) {
        std::cout << "* bands narrower than two bins merged into their neighbour (bin width "
                  << fmt("%.4g", s.bin_hz()) << " Hz; a larger --size resolves them)\n";
    }
    return 0;
}

}  // namespace

CommandRun setup_bands(CLI::App& app, CommonOptions& common) {
    auto o = std::make_shared<BandsOptions>();
    app.add_option("input", o->frames.input, "Sound file; - reads standard input")->required();
    app.add_option("-b,--band", o->bands,
                   "Band LO:HI in Hz, repeatable (default: standard octave bands)");
    app.add_option("--octave-fraction", o->fraction,
                   "1: octave bands, 3: one-third-octave bands (base-10 centres, 1 kHz reference)")
        ->default_val(1)
        ->check(CLI::IsMember({1, 3}));
    add_frame_options(app, o->frames, true, "N/2");
    add_json_option(app, o->json, "JSON instead of a table");
    add_board_options(app, common);
    return [&common, o] { return run_bands(common, *o); };
}

}  // namespace zt
