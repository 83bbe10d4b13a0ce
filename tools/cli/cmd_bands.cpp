// The bands subcommand: levels in frequency bands and overall.
#include <CLI/CLI.hpp>
#include <algorithm>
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

// band_rows fills in everything but level and dbfs; measure adds those to a copy of the rows for
// each channel.
struct Row {
    std::string name;
    double lo = 0.0, hi = 0.0;
    BinRange bins;
    double level = 0.0;  // sqrt of the summed |X[k]|^2 (ZOBAR_POverAll)
    double dbfs = 0.0;
    bool merged = false;
};

// One channel's levels: the bands, the power outside them and overall.
struct Levels {
    std::vector<Row> rows;
    double outside_dbfs = 0.0, overall_dbfs = 0.0;
};

// A band must start at or below Nyquist; one reaching beyond it is measured
// up to Nyquist, with a warning.
void check_bands(std::vector<Band>& bands, double rate) {
    const double nyquist = rate / 2.0;
    for (Band& b : bands) {
        // Strictly above: at 48000 Hz a band 24000:30000 passes this test and is cut to
        // 24000:24000 below, while 25000:30000 is refused.
        if (b.lo_hz > nyquist) {
            throw UsageError("--band " + fmt("%g", b.lo_hz) + ":" + fmt("%g", b.hi_hz) +
                             " starts above the Nyquist frequency, " + fmt("%g", nyquist) +
                             " Hz at this file's rate");
        }
        if (b.hi_hz > nyquist) {
            std::cerr << "zadador: warning: --band " << fmt("%g", b.lo_hz) << ":"
                      << fmt("%g", b.hi_hz) << " ends above the Nyquist frequency; measured to "
                      << fmt("%g", nyquist) << " Hz\n";
            // Changed in the caller's list, so the row names, the bins and the reported limits all
            // show the shortened band.
            b.hi_hz = nyquist;
        }
    }
}

// Needs only the option text, so a malformed band is refused before the sound file is opened. The
// check against Nyquist has to wait for the file's rate.
std::vector<Band> custom_bands(const BandsOptions& o) {
    std::vector<Band> custom;
    for (const auto& text : o.bands) {
        const auto b = parse_band(text);
        if (!b) {
            throw UsageError("--band " + text + " is not LO:HI in Hz with 0 <= LO <= HI");
        }
        custom.push_back(*b);
    }
    return custom;
}

// The bands measured, their levels not yet filled in.
std::vector<Row> band_rows(const AudioSession& s, const std::vector<Band>& custom, int fraction) {
    std::vector<Row> rows;
    // No --band means the standard bands; fraction has no effect once a custom band is given.
    if (custom.empty()) {
        for (const auto& b : standard_bands(s.rate(), s.framing.n, fraction)) {
            rows.push_back({b.name, b.lo_hz, b.hi_hz, b.bins, 0.0, 0.0, b.merged});
        }
        return rows;
    }
    // The decimals follow the bin width, and the row's name is built from the limits after
    // check_bands, so it can differ from the text the user typed.
    const int decimals = frequency_decimals(s.bin_hz());
    const auto hz = [&](double v) {
        return fmt(("%." + std::to_string(decimals) + "f").c_str(), v);
    };
    for (const auto& b : custom) {
        rows.push_back({hz(b.lo_hz) + ":" + hz(b.hi_hz), b.lo_hz, b.hi_hz,
                        band_bins(b.lo_hz, b.hi_hz, s.rate(), s.framing.n), 0.0, 0.0, false});
    }
    return rows;
}

// Fills in one channel's levels. Rows are taken by value, so each channel starts from the same
// unfilled list. The frames must have been read before this, because the window energy depends on
// whether the signal filled a whole frame.
Levels measure(AudioSession& s, std::vector<Row> rows, const MeanSpectrum& mean) {
    const int n = s.framing.n;
    const std::vector<float> spectrum = magnitude_spectrum(mean.power, n);
    const double energy = s.window_energy();
    const int mode = s.board.mode();
    // Takes the square root of a summed power, not the power itself; each level below is brought
    // to that form first.
    const auto dbfs = [&](double level) { return rms_to_dbfs(band_rms(level, n, energy, mode)); };
    // Standard bands share no bin, so their powers and the power of the
    // bins outside every band add up to the overall power.
    std::vector<bool> inside(static_cast<std::size_t>(n / 2 + 1), false);
    for (auto& r : rows) {
        // A band that holds no bin gets level 0 without asking the library for a sum.
        r.level = r.bins.empty()
                      ? 0.0
                      : counted_once(mean.power, band_level(spectrum, r.bins.from, r.bins.to),
                                     r.bins.from, r.bins.to);
        r.dbfs = dbfs(r.level);
        // Bins are marked, not subtracted, so overlapping custom bands do not take a shared bin
        // out of the outside power twice.
        for (int k = r.bins.from; k <= r.bins.to; ++k) {
            inside[static_cast<std::size_t>(k)] = true;
        }
    }
    double outside_power = 0.0;
    for (std::size_t k = 0; k < inside.size(); ++k) {
        if (!inside[k]) {
            // In a real signal's spectrum bins 0 and n/2 have no mirror image, while every bin
            // between them stands for two, so the ends weigh half. With n = 1024, inside has 513
            // entries and k = 0 and k = 512 get 0.5. The magnitude of bin k is read from element
            // 2k.
            const double weight = k == 0 || k + 1 == inside.size() ? 0.5 : 1.0;
            outside_power += weight * spectrum[2 * k] * spectrum[2 * k];
        }
    }
    // The overall level goes through the same counted_once step as the bands, over the whole range
    // 0..n/2, so that it can be compared with their sum.
    const double overall = counted_once(mean.power, overall_level(spectrum), 0, n / 2);
    return {std::move(rows), dbfs(std::sqrt(outside_power)), dbfs(overall)};
}

// One channel's result: a mono run's whole document.
void bands_fields(Json& j, const BandsOptions& o, const AudioSession& s, long long frames,
                  const char* kind, const Levels& l) {
    j.value("input", o.frames.input)
        .value("sample_rate_hz", s.rate())
        .value("size", s.framing.n)
        .value("hop", static_cast<long long>(s.framing.hop))
        .value("window", window_name(s.framing.window))
        .value("frames", frames)
        .value("filtered", s.filtered())
        .value("bands_kind", kind)
        .begin_array("bands");
    for (const auto& r : l.rows) {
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
    j.end_array().value("outside_dbfs", l.outside_dbfs).value("overall_dbfs", l.overall_dbfs);
}

// One channel gives a flat document. With several, each entry of "channels" holds the channel
// number and then the same fields as the flat document, so input and rate appear both at the top
// and in each entry.
std::string bands_json(const BandsOptions& o, const AudioSession& s, long long frames,
                       const char* kind, const std::vector<Levels>& levels) {
    Json j;
    j.begin_object();
    if (!s.several()) {
        bands_fields(j, o, s, frames, kind, levels[0]);
        return j.end_object().str();
    }
    j.value("input", o.frames.input)
        .value("sample_rate_hz", s.rate())
        .value("channel_count", s.outputs())
        .begin_array("channels");
    for (std::size_t c = 0; c < levels.size(); ++c) {
        j.begin_object().value("channel", s.input.channel_number(static_cast<int>(c)));
        bands_fields(j, o, s, frames, kind, levels[c]);
        j.end_object();
    }
    return j.end_array().end_object().str();
}

void print_bands_table(const AudioSession& s, bool custom, const Levels& l) {
    const int decimals = frequency_decimals(s.bin_hz());
    const auto hz = [&](double v) {
        return fmt(("%." + std::to_string(decimals) + "f").c_str(), v);
    };
    Table t({"band (Hz)", "from (Hz)", "to (Hz)", "bins", "level (dBFS)"});
    for (const auto& r : l.rows) {
        t.add(
            {r.name + (r.merged ? " *" : ""), hz(r.lo), hz(r.hi),
             r.bins.empty() ? "-" : std::to_string(r.bins.from) + ".." + std::to_string(r.bins.to),
             fmt("%.2f", r.dbfs)});
    }
    // The outside row is printed for standard bands only; the JSON carries outside_dbfs for custom
    // bands too.
    if (!custom) {
        t.add({"outside", "", "", "", fmt("%.2f", l.outside_dbfs)});
    }
    t.add({"overall", hz(0.0), hz(s.rate() / 2), "0.." + std::to_string(s.framing.n / 2),
           fmt("%.2f", l.overall_dbfs)});
    t.print(std::cout);
}

// A heading line, then one table per channel.
void print_bands(const AudioSession& s, long long frames, const char* kind, bool custom,
                 const std::vector<Levels>& levels) {
    const std::string channels = s.input.channel_text();
    std::cout << s.input.path() << ": " << fmt("%g", s.rate()) << " Hz, "
              << (channels.empty() ? "" : channels + ", ") << describe(s.framing, frames)
              << (s.filtered() ? ", filtered" : "") << ", " << kind << " bands\n";
    for (std::size_t c = 0; c < levels.size(); ++c) {
        if (s.several()) {
            std::cout << (c == 0 ? "" : "\n") << "channel "
                      << s.input.channel_number(static_cast<int>(c)) << "\n";
        }
        print_bands_table(s, custom, levels[c]);
    }
    // The first channel is enough: every channel's rows are copies of one list, and merged is set
    // before they are measured.
    const bool any_merged = std::any_of(levels[0].rows.begin(), levels[0].rows.end(),
                                        [](const Row& r) { return r.merged; });
    if (any_merged) {
        std::cout << "* bands narrower than two bins merged into their neighbour (bin width "
                  << fmt("%.4g", s.bin_hz()) << " Hz; a larger --size resolves them)\n";
    }
}

// The order matters: the band text and the output path are checked first, then the session opens
// the file and gives the rate for check_bands, then the frames are read. check_length needs them
// read, and also ends the progress line before anything is printed.
int run_bands(const CommonOptions& common, const BandsOptions& o) {
    std::vector<Band> custom = custom_bands(o);
    check_outputs({o.frames.input}, {{"--json", o.json}});
    AudioSession s(common, o.frames, kLevelHop, true, "zadador: bands");
    check_bands(custom, s.rate());
    const std::vector<MeanSpectrum> means = s.means(MeanOf::rfft_power);
    s.check_length();
    // The rows depend only on the rate, the framing and the options, so one list serves all the
    // channels.
    const std::vector<Row> rows = band_rows(s, custom, o.fraction);
    std::vector<Levels> levels;
    for (const auto& m : means) {
        levels.push_back(measure(s, rows, m));
    }
    // The option accepts only 1 and 3, so the last case is always third-octave.
    const char* kind = !custom.empty() ? "custom" : o.fraction == 1 ? "octave" : "third-octave";
    if (!o.json.empty()) {
        // The frame count comes from the first channel's mean, as the channels are read together
        // from the same frames.
        write_json(o.json, bands_json(o, s, means[0].frames, kind, levels));
    } else {
        print_bands(s, means[0].frames, kind, !custom.empty(), levels);
    }
    return 0;
}

}  // namespace

CommandRun setup_bands(CLI::App& app, CommonOptions& common) {
    // Shared with the returned function, because the parser writes into these fields after this
    // function has returned. common is captured by reference and must outlive the command.
    auto o = std::make_shared<BandsOptions>();
    app.add_option("input", o->frames.input, "Sound file; - reads standard input")->required();
    app.add_option("-b,--band", o->bands,
                   "Band LO:HI in Hz, repeatable (default: standard octave bands)");
    app.add_option("--octave-fraction", o->fraction,
                   "1: octave bands, 3: one-third-octave bands (base-10 centres, 1 kHz reference)")
        ->default_val(1)
        ->check(CLI::IsMember({1, 3}));
    add_frame_options(app, o->frames, true, kLevelHopHelp);
    add_json_option(app, o->json, "JSON instead of a table");
    add_board_options(app, common);
    return [&common, o] { return run_bands(common, *o); };
}

}  // namespace zt
