// The peak subcommand: the strongest frequencies of a sound file.
#include <CLI/CLI.hpp>
#include <cmath>
#include <iostream>
#include <memory>

#include "audio_session.h"
#include "commands.h"
#include "errors.h"
#include "output.h"
#include "output_files.h"

namespace zt {
namespace {

// Finds the strongest frequencies of each channel from its mean power spectrum. run_peak checks
// the options, opens an AudioSession, takes one mean per channel, turns each into a PeakResult,
// and hands them all to either the JSON or the table writer. The session is shared by every step
// and supplies the bin width, window and framing, so the search and both writers convert between
// bins and hertz alike. Results keep the order of the means, which lets an index stand for its
// channel throughout.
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

// One channel's peaks and overall level.
struct PeakResult {
    std::vector<Peak> peaks;
    double overall_dbfs = 0.0;
};

PeakResult find_channel_peaks(AudioSession& s, const PeakOptions& o, const MeanSpectrum& mean) {
    const int mode = s.board.mode();
    PeakSearch search;
    search.count = o.count;
    search.threshold_dbfs = o.threshold_dbfs;
    // The search works in bins, so the distance is converted and stays fractional: with bins
    // 46.875 Hz wide, 100 Hz becomes about 2.13 bins.
    search.min_distance_bins = o.min_distance_hz / s.bin_hz();
    search.prominence_db = o.prominence_db;
    PeakResult r;
    r.peaks = find_peaks(mean.power, s.window(), s.lobe_bins(), mode, search);
    // The overall level is taken from the spectrum from bin 0 up to n / 2, not from the peaks
    // found. The threshold and prominence therefore do not touch it, and it exists even when there
    // is no peak.
    const double overall_once = counted_once(
        mean.power, overall_level(magnitude_spectrum(mean.power, s.framing.n)), 0, s.framing.n / 2);
    r.overall_dbfs = rms_to_dbfs(band_rms(overall_once, s.framing.n, s.window_energy(), mode));
    return r;
}

// One channel's result: a mono run's whole document.
void peak_fields(Json& j, const PeakOptions& o, const AudioSession& s, long long frames,
                 const PeakResult& r) {
    // Writes into an object the caller has opened and leaves it open. That lets the same fields
    // form a mono document or one entry of the channels array.
    const double df = s.bin_hz();
    j.value("input", o.frames.input)
        .value("sample_rate_hz", s.rate())
        .value("size", s.framing.n)
        .value("hop", static_cast<long long>(s.framing.hop))
        .value("bin_hz", df)
        .value("window", window_name(s.framing.window))
        .value("frames", frames)
        .value("overall_dbfs", r.overall_dbfs)
        .begin_array("peaks");
    for (const auto& p : r.peaks) {
        // A peak may lie between bins, so its frequency comes from the fractional position: bin
        // 21.333 at 46.875 Hz per bin is about 1000 Hz.
        j.begin_object()
            .value("frequency_hz", p.bin * df)
            .value("bin", p.bin)
            .value("dbfs", p.dbfs)
            .value("prominence_db", p.prominence_db)
            .end_object();
    }
    j.end_array();
}

std::string peak_json(const PeakOptions& o, const AudioSession& s, long long frames,
                      const std::vector<PeakResult>& results) {
    Json j;
    j.begin_object();
    // A single channel gives a flat document without a channels array. With several, each entry
    // repeats the full set of fields after its channel number, so it can be read on its own.
    if (!s.several()) {
        peak_fields(j, o, s, frames, results[0]);
        return j.end_object().str();
    }
    j.value("input", o.frames.input)
        .value("sample_rate_hz", s.rate())
        .value("channel_count", s.outputs())
        .begin_array("channels");
    for (std::size_t c = 0; c < results.size(); ++c) {
        j.begin_object().value("channel", s.input.channel_number(static_cast<int>(c)));
        peak_fields(j, o, s, frames, results[c]);
        j.end_object();
    }
    return j.end_array().end_object().str();
}

void print_peaks(const PeakOptions& o, const AudioSession& s, long long frames,
                 const std::vector<PeakResult>& results) {
    const double df = s.bin_hz();
    const std::string channels = s.input.channel_text();
    std::cout << s.input.path() << ": " << fmt("%g", s.rate()) << " Hz, "
              << (channels.empty() ? "" : channels + ", ") << describe(s.framing, frames)
              << ", bin " << fmt("%.4g", df) << " Hz\n";
    for (std::size_t c = 0; c < results.size(); ++c) {
        if (s.several()) {
            // The empty line goes between channels, not before the first.
            std::cout << (c == 0 ? "" : "\n") << "channel "
                      << s.input.channel_number(static_cast<int>(c)) << "\n";
        }
        Table t({"peak", "frequency (Hz)", "bin", "level (dBFS)", "prominence (dB)"});
        int rank = 0;
        for (const auto& p : results[c].peaks) {
            // The rank is the place in the order find_peaks returned, counted from 1 anew for each
            // channel. A prominence at the ceiling or above is shown as ">=" the ceiling instead
            // of as a measured figure.
            t.add({std::to_string(++rank), fmt("%.2f", p.bin * df), fmt("%.3f", p.bin),
                   fmt("%.2f", p.dbfs),
                   p.prominence_db >= kProminenceCeiling ? fmt(">=%.0f", kProminenceCeiling)
                                                         : fmt("%.1f", p.prominence_db)});
        }
        t.add({"overall", "", "", fmt("%.2f", results[c].overall_dbfs), ""});
        t.print(std::cout);
        if (results[c].peaks.empty()) {
            std::cout << "no peak stands " << fmt("%g", o.prominence_db)
                      << " dB above its surroundings\n";
        }
    }
}

int run_peak(const CommonOptions& common, const PeakOptions& o) {
    // The options are checked before the session is made, so a wrong one is refused before any
    // sound is read.
    if (o.count < 1 || o.count > 64) {
        throw UsageError("--count must be from 1 to 64");
    }
    // Written as a negated >= so that a NaN, which fails every comparison, is refused too;
    // isfinite then also rules out infinity.
    if (!(o.min_distance_hz >= 0.0) || !(o.prominence_db >= 0.0) ||
        !std::isfinite(o.min_distance_hz) || !std::isfinite(o.prominence_db)) {
        throw UsageError("--min-distance and --prominence must be finite and not negative");
    }
    if (!std::isfinite(o.threshold_dbfs)) {
        throw UsageError("--threshold must be a finite level in dBFS");
    }
    check_outputs({o.frames.input}, {{"--json", o.json}});
    AudioSession s(common, o.frames, kLevelHop, false, "zadador: peak");
    const std::vector<MeanSpectrum> means = s.means(MeanOf::rfft_power);
    s.check_length();
    std::vector<PeakResult> results;
    // One result for each mean, in the same order, so results[c] belongs to output c when the
    // writers ask for its channel number.
    for (const auto& m : means) {
        results.push_back(find_channel_peaks(s, o, m));
    }
    if (!o.json.empty()) {
        // The first channel's frame count stands for all of them in the JSON and in the table's
        // heading.
        write_json(o.json, peak_json(o, s, means[0].frames, results));
    } else {
        print_peaks(o, s, means[0].frames, results);
    }
    return 0;
}

}  // namespace

CommandRun setup_peak(CLI::App& app, CommonOptions& common) {
    // The lambda shares ownership of these options but holds common by reference, so the caller's
    // CommonOptions must outlive the returned CommandRun.
    auto o = std::make_shared<PeakOptions>();
    app.add_option("input", o->frames.input, "Sound file; - reads standard input")->required();
    app.add_option("-k,--count", o->count, "Most peaks reported, strongest first, from 1 to 64")
        ->default_val(1);
    app.add_option("--threshold", o->threshold_dbfs,
                   "Report only peaks at or above this level, in dBFS")
        ->default_val(o->threshold_dbfs);
    app.add_option("--min-distance", o->min_distance_hz,
                   "Drop a peak closer than this to a stronger one, in Hz")
        ->default_val(0);
    // The default is written out here and in PeakOptions; the two have to be changed together. The
    // threshold avoids this by passing the field itself.
    app.add_option("--prominence", o->prominence_db,
                   "How far a peak must stand above its surroundings, in dB")
        ->default_val(6);
    add_frame_options(app, o->frames, false, kLevelHopHelp);
    add_json_option(app, o->json, "JSON instead of a table");
    add_board_options(app, common);
    return [&common, o] { return run_peak(common, *o); };
}

}  // namespace zt
