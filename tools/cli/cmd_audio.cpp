// The subcommands that analyse a sound file: spectrum, spectrogram, bands
// and peak. Each reads the file in frames and sends every frame to the board.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "analysis.h"
#include "audio_input.h"
#include "commands.h"
#include "errors.h"
#include "output.h"
#include "plot.h"
#include "spectral.h"

namespace zt {

// Largest --size that framing accepts, 1048576 points. It keeps the integer product 16 * f.size in
// the hop check at 16777216 or less, well inside an int.
inline constexpr long long kMaxFrame = 1LL << 20;

// Throws on a bad size and returns nothing on a good one. The range is tested before
// is_power_of_two, so that function never sees zero or a negative number; 1 is a power of two but
// is refused by the lower limit. With limit 4096, 1024 passes while 1000 and 8192 throw.
void require_size(const char* option, long long size, long long limit) {
    if (size < 2 || size > limit || !is_power_of_two(size)) {
        throw UsageError(std::string(option) + " " + std::to_string(size) +
                         " is not a power of two from 2 to " + std::to_string(limit));
    }
}

// Builds a default output name from the input's file name without its directory, so the file lands
// in the current directory: /data/a.wav with "-spectrum.csv" gives a-spectrum.csv. Only the last
// extension goes (a.b.wav keeps a.b). Inputs that share a stem therefore share an output name.
std::string derived_name(const std::string& input, const std::string& suffix) {
    const std::string stem = std::filesystem::path(input).stem().string();
    return (stem.empty() ? std::string("out") : stem) + suffix;
}

namespace {

// The checked form of the user's frame options. Build it through framing(), which keeps n, hop,
// window and table consistent with each other; the code below relies on that and does not check
// again.
struct Framing {
    int n = 0;
    // Step from one frame to the next in samples; run_spectrogram divides it by the sample rate to
    // get seconds.
    std::size_t hop = 0;
    WindowKind window = WindowKind::hann;
    std::vector<float> table;  // empty for rect
};

// The filter table of --filter for frames of f.n points, or none.
std::vector<float> filter_table(const FrameOptions& frames, const Framing& f, double rate) {
    // The rate is known only once the sound file is open, so callers build the filter after
    // AudioInput. An empty result also tells them to leave "filtered" out of their reports.
    return frames.filter.empty() ? std::vector<float>{}
                                 : read_filter_file(frames.filter, f.n, rate);
}

// Turns the options into a Framing, throwing UsageError for a bad size, hop or window. Callers run
// it first, so a mistyped option fails before a sound file or the board is opened. The divisor
// sets the step used when no hop is given: for 1024 points, 2 gives 512 and 4 gives 256.
Framing framing(const FrameOptions& f, int default_hop_divisor) {
    require_size("--size", f.size, kMaxFrame);
    Framing out;
    out.n = f.size;
    // Zero passes this test because it stands for "not given" and selects the default step below.
    // For 1024 points the largest step is 16384.
    if (f.hop < 0 || f.hop > 16 * f.size) {
        throw UsageError("--hop " + std::to_string(f.hop) + " must be from 1 to 16 times --size");
    }
    // The max matters for tiny frames: 2 points with divisor 4 divide to 0, and a step of 0 would
    // never move on through the file.
    out.hop = f.hop > 0 ? static_cast<std::size_t>(f.hop)
                        : static_cast<std::size_t>(std::max(1, f.size / default_hop_divisor));
    const auto kind = parse_window(f.window);
    if (!kind) {
        throw UsageError("--window " + f.window + " is not one of hann, hamming, blackman, rect");
    }
    out.window = *kind;
    // A rect window leaves the table empty, and energy_of depends on that emptiness to recognise
    // it.
    if (*kind != WindowKind::rect) {
        out.table = make_window(*kind, static_cast<std::size_t>(f.size));
    }
    return out;
}

// Shared by the report lines and the spectrogram's title, so both describe a run in the same
// words, for example "3 frames of 1024, hop 512" followed by the window name.
std::string describe(const Framing& f, long long frames) {
    std::ostringstream s;
    s << frames << (frames == 1 ? " frame" : " frames") << " of " << f.n << ", hop " << f.hop
      << ", " << window_name(f.window) << " window";
    return s.str();
}

// The returned function holds a reference, so the reader must outlive it. The position in the file
// stays in the reader, not in the function, so a fresh wrapper carries on where the previous one
// stopped; run_spectrogram makes one for each frame and relies on this.
NextFrame from_reader(FrameReader& reader) {
    return [&reader](std::vector<float>& frame) { return reader.next(frame); };
}

// A rect window weighs each point by 1, so its energy is simply n, 1024.0 for 1024 points. The
// other windows take it from their table. band_rms needs the value to turn a level into an rms.
double energy_of(const Framing& f) {
    return f.table.empty() ? static_cast<double>(f.n) : window_energy(f.table);
}

}  // namespace

// Writes the mean power of each bin as CSV and, unless told not to, as a line plot. The order is
// deliberate: options first, then the input, whose rate the filter needs, then the board. Failures
// leave as exceptions, so the return value is 0 whenever it returns.
int run_spectrum(const CommonOptions& common, const SpectrumOptions& o) {
    const Framing f = framing(o.frames, 2);
    if (o.scale != "log" && o.scale != "power") {
        throw UsageError("--scale " + o.scale + " is not log or power");
    }
    const bool log = o.scale == "log";
    AudioInput input(o.input, o.frames.channel);
    const std::vector<float> filter = filter_table(o.frames, f, input.rate());
    Board board(common.board);
    // The size is set before the tables are loaded, as both tables are made for frames of exactly
    // n points.
    board.size(f.n);
    load_tables(f.table, filter);
    FrameReader reader(input, static_cast<std::size_t>(f.n), f.hop);
    Progress progress("zadador: spectrum", reader.expected(), !common.quiet);
    const MeanSpectrum mean = mean_power(board, from_reader(reader), &progress);
    progress.finish();

    // Spacing of the bins in Hz: 48000 Hz over 1024 points gives 46.875, so bin 2 is written as
    // 93.75 Hz.
    const double df = input.rate() / f.n;
    std::ostringstream csv;
    csv << "frequency_hz," << (log ? "power_db" : "power") << "\n";
    Series line;
    for (std::size_t k = 0; k < mean.power.size(); ++k) {
        const double hz = static_cast<double>(k) * df;
        const double v = log ? power_to_db(mean.power[k]) : mean.power[k];
        csv << fmt("%.6g", hz) << "," << fmt("%.9g", v) << "\n";
        line.x.push_back(hz);
        line.y.push_back(v);
    }
    const std::string csv_path = o.csv.empty() ? derived_name(o.input, "-spectrum.csv") : o.csv;
    write_text_file(csv_path, csv.str());
    std::cout << "wrote " << csv_path << " (" << mean.power.size() << " bins, "
              << describe(f, mean.frames) << (filter.empty() ? "" : ", filtered") << ")\n";
    // The CSV is complete by now, so a failure while drawing still leaves the numbers on disk.
    if (!o.no_png) {
        const std::string png = o.png.empty() ? derived_name(o.input, "-spectrum.png") : o.png;
        LinePlot plot;
        plot.title = std::string(log ? "Mean log-power spectrum" : "Mean power spectrum") + " of " +
                     std::filesystem::path(o.input).filename().string();
        plot.x_label = "frequency (Hz)";
        plot.y_label = log ? "power (dB)" : "power";
        plot.x_min = 0.0;
        plot.x_max = input.rate() / 2;
        if (log) {
            const double top = *std::max_element(line.y.begin(), line.y.end());
            const double bottom = *std::min_element(line.y.begin(), line.y.end());
            // Shows at most 140 dB below the highest bin, so that a nearly silent bin does not
            // flatten the rest of the curve. With a top of -10, a lowest value of -300 gives an
            // axis from -150, while a lowest value of -90 is kept.
            plot.y_min = std::max(bottom, top - 140.0);
        }
        // The move empties line, so the limits above have to be read from it before this point.
        plot.series.push_back(std::move(line));
        save_figure(png, 900, 480, [&](cairo_t* cr) {
            draw_line_plot(cr, {0, 0, 900, 480}, plot);
        });
        std::cout << "wrote " << png << "\n";
    }
    return 0;
}

// Draws the log power of the frames over time. Frames are gathered into columns until the reader
// runs out, then the columns are copied into one heat map. The default step is a quarter of a
// frame, finer than the half frame of the other commands here.
int run_spectrogram(const CommonOptions& common, const SpectrogramOptions& o) {
    const Framing f = framing(o.frames, 4);
    // Written as a negated test so that NaN is refused too. A range of 0 is refused because the
    // colour scale would have equal ends.
    if (!(o.range_db > 0.0 && o.range_db <= 400.0)) {
        throw UsageError("--range must be from 0 to 400 dB");
    }
    AudioInput input(o.input, o.frames.channel);
    const std::vector<float> filter = filter_table(o.frames, f, input.rate());
    Board board(common.board);
    board.size(f.n);
    load_tables(f.table, filter);
    FrameReader reader(input, static_cast<std::size_t>(f.n), f.hop);
    // Used for the group size and the progress display; the loop itself ends when the reader has
    // no more frames. The group is rounded up: 5000 frames with 2000 columns allowed give (5000 +
    // 1999) / 2000 = 3 frames per column, hence 1667 columns.
    const long long expected = reader.expected();
    // Long files: neighbouring frames share a column (their maximum), so
    // that the image stays a sensible width.
    const long long group =
        std::max<long long>(1, (expected + o.max_columns - 1) / std::max(1, o.max_columns));
    Progress progress("zadador: spectrogram", expected, !common.quiet);
    // Bins from 0 Hz up to and including half the rate, 513 for 1024 points; the upper half of a
    // real signal's transform only mirrors these.
    const int bins = f.n / 2 + 1;
    std::vector<float> column(static_cast<std::size_t>(bins));
    std::vector<std::vector<float>> columns;
    long long frames = 0;
    while (true) {
        // Starts far below any realistic dB value, so the first frame of the group replaces every
        // entry.
        std::fill(column.begin(), column.end(), -1e30f);
        long long in_column = 0;
        for (; in_column < group; ++in_column) {
            // Takes one frame at a time, so only the current frame and the finished columns are
            // held. An empty result is taken as the end of the input.
            const auto rows = log_power_frames(board, from_reader(reader), nullptr, 1);
            if (rows.empty()) {
                break;
            }
            for (int k = 0; k < bins; ++k) {
                column[k] = std::max(column[k], rows[0][k]);
            }
            ++frames;
        }
        progress.update(frames);
        // The input ended exactly on a group boundary: with 6 frames in groups of 3, the third
        // pass finds nothing and must not add a blank column.
        if (in_column == 0) {
            break;
        }
        columns.push_back(column);
        // A short last group is kept as a column of its own, then the loop stops: 7 frames in
        // groups of 3 end with a column made from one frame.
        if (in_column < group) {
            break;
        }
    }
    progress.finish();

    HeatMap map;
    map.cols = static_cast<int>(columns.size());
    map.rows = bins;
    map.values.resize(static_cast<std::size_t>(map.cols) * bins);
    float top = -1e30f;
    for (int c = 0; c < map.cols; ++c) {
        for (int k = 0; k < bins; ++k) {
            // Stored row by row with one row per bin, lowest frequency first, whereas columns
            // holds one vector per time step; hence the swapped indices.
            map.values[static_cast<std::size_t>(k) * map.cols + c] = columns[c][k];
            top = std::max(top, columns[c][k]);
        }
    }
    const double df = input.rate() / f.n;
    const double seconds_per_column = static_cast<double>(f.hop * group) / input.rate();
    map.x_lo = 0.0;
    // The axis covers at least one whole frame. A file of one 1024-point frame at 48000 Hz with
    // hop 256 would otherwise span 0.0053 s instead of 0.0213 s.
    map.x_hi = std::max(seconds_per_column * map.cols, static_cast<double>(f.n) / input.rate());
    // Half a bin is added at both ends so that each row is df high and centred on its bin's
    // frequency.
    map.y_lo = -df / 2;
    map.y_hi = input.rate() / 2 + df / 2;
    // Rounds the top of the colour scale up to a multiple of 10 dB: a maximum of -23.4 gives -20,
    // and a range of 80 then puts the bottom at -100.
    map.v_hi = std::ceil(top / 10.0) * 10.0;
    map.v_lo = map.v_hi - o.range_db;
    map.map = ColourMap::inferno;
    map.title = "Spectrogram of " + std::filesystem::path(o.input).filename().string() + " (" +
                describe(f, frames) + ")";
    map.x_label = "time (s)";
    map.y_label = "frequency (Hz)";
    map.bar_label = "log power (dB)";
    const std::string what =
        describe(f, frames) + ", " + std::to_string(map.cols) + " columns, " + std::to_string(bins);
    // The whole analysis has run by now; --no-png skips just the drawing.
    if (o.no_png) {
        std::cout << "computed " << what << " bins, wrote nothing\n";
        return 0;
    }
    const std::string png = o.png.empty() ? derived_name(o.input, "-spectrogram.png") : o.png;
    save_figure(png, 1000, 520, [&](cairo_t* cr) { draw_heat_map(cr, {0, 0, 1000, 520}, map); });
    std::cout << "wrote " << png << " (" << what << " bins)\n";
    return 0;
}

namespace {

// What run_bands and run_peak both need from a run. The mean power serves the peak search, and the
// spectrum serves the level functions.
struct Measured {
    double rate = 0.0;
    Framing framing;
    MeanSpectrum mean;
    std::vector<float> spectrum;  // magnitude spectrum for the band measures
};

// Performs the shared part of run_bands and run_peak. The caller has already checked the options
// and opened the input and the board; the filter may be empty.
Measured measure(Board& board, const CommonOptions& common, AudioInput& input, const Framing& f,
                 const std::vector<float>& filter, const char* label) {
    board.size(f.n);
    load_tables(f.table, filter);
    FrameReader reader(input, static_cast<std::size_t>(f.n), f.hop);
    Progress progress(label, reader.expected(), !common.quiet);
    Measured m;
    m.rate = input.rate();
    m.framing = f;
    m.mean = mean_rfft_power(board, from_reader(reader), &progress);
    // The averaging is done on power and the magnitudes are derived afterwards, so levels follow
    // the mean power of the frames rather than their mean magnitude.
    m.spectrum = magnitude_spectrum(m.mean.power, f.n);
    return m;
}

}  // namespace

int run_bands(const CommonOptions& common, const MeasureOptions& o) {
    const Framing f = framing(o.frames, 2);
    std::vector<Band> bands;
    for (const auto& text : o.bands) {
        const auto b = parse_band(text);
        if (!b) {
            throw UsageError("--band " + text + " is not LO:HI in Hz with 0 <= LO <= HI");
        }
        bands.push_back(*b);
    }
    AudioInput input(o.input, o.frames.channel);
    // The default bands depend on the sample rate, so they have to wait for the input, unlike the
    // bands given by the user, which are checked before it is opened.
    if (bands.empty()) {
        bands = octave_bands(input.rate());
    }
    const std::vector<float> filter = filter_table(o.frames, f, input.rate());
    Board board(common.board);
    const Measured m = measure(board, common, input, f, filter, "zadador: bands");
    const double energy = energy_of(f);

    struct Row {
        std::string name;
        double lo, hi;
        BinRange bins;
        double level, rms;
    };
    std::vector<Row> rows;
    for (const auto& b : bands) {
        Row r{fmt("%g", b.lo_hz) + ":" + fmt("%g", b.hi_hz), b.lo_hz, b.hi_hz,
              band_bins(b.lo_hz, b.hi_hz, m.rate, f.n),      0.0,     0.0};
        // A band may hold no bin at all; its level is then 0 and band_level is not called with an
        // empty range.
        r.level = r.bins.empty() ? 0.0 : band_level(m.spectrum, r.bins.from, r.bins.to);
        r.rms = band_rms(r.level, f.n, energy, board.mode());
        rows.push_back(r);
    }
    // Measured over all bins 0 to n/2 rather than summed from the rows, because the user's bands
    // may overlap or leave gaps.
    Row all{"overall", 0.0, m.rate / 2, {0, f.n / 2}, overall_level(m.spectrum), 0.0};
    all.rms = band_rms(all.level, f.n, energy, board.mode());
    rows.push_back(all);

    if (o.json) {
        Json j;
        j.begin_object()
            .value("input", o.input)
            .value("sample_rate_hz", m.rate)
            .value("size", f.n)
            .value("hop", static_cast<long long>(f.hop))
            .value("window", window_name(f.window))
            .value("frames", m.mean.frames)
            .value("filtered", !filter.empty())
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
    std::cout << o.input << ": " << fmt("%g", m.rate) << " Hz, " << describe(f, m.mean.frames)
              << (filter.empty() ? "" : ", filtered") << "\n";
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

// Reports the strongest peaks of the mean spectrum. It hands measure an empty filter, so the peaks
// are those of the sound as read.
int run_peak(const CommonOptions& common, const MeasureOptions& o) {
    const Framing f = framing(o.frames, 2);
    if (o.count < 1 || o.count > 64) {
        throw UsageError("--count must be from 1 to 64");
    }
    AudioInput input(o.input, o.frames.channel);
    Board board(common.board);
    const Measured m = measure(board, common, input, f, {}, "zadador: peak");
    // The search gets the window's lobe width because a window spreads a single tone over
    // neighbouring bins, which should not count as separate peaks.
    const std::vector<Peak> peaks =
        find_peaks(m.mean.power, f.n, o.count, window_lobe_bins(f.window));
    const double overall = overall_level(m.spectrum);
    const double energy = energy_of(f);
    const double df = m.rate / f.n;

    if (o.json) {
        Json j;
        j.begin_object()
            .value("input", o.input)
            .value("sample_rate_hz", m.rate)
            .value("size", f.n)
            .value("bin_hz", df)
            .value("window", window_name(f.window))
            .value("frames", m.mean.frames)
            .value("overall_level", overall)
            .value("overall_dbfs", rms_to_dbfs(band_rms(overall, f.n, energy, board.mode())))
            .begin_array("peaks");
        // A peak's bin can be fractional, which places its frequency between bins: with 46.875 Hz
        // bins, bin 21.333 is about 1000 Hz.
        for (const auto& p : peaks) {
            const double rms = band_rms(p.level, f.n, energy, board.mode());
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
    std::cout << o.input << ": " << fmt("%g", m.rate) << " Hz, " << describe(f, m.mean.frames)
              << ", bin " << fmt("%.4g", df) << " Hz\n";
    Table t({"peak", "frequency (Hz)", "bin", "rms", "dBFS"});
    int rank = 0;
    for (const auto& p : peaks) {
        const double rms = band_rms(p.level, f.n, energy, board.mode());
        t.add({std::to_string(++rank), fmt("%.2f", p.bin * df), fmt("%.3f", p.bin),
               fmt("%.6g", rms), fmt("%.2f", rms_to_dbfs(rms))});
    }
    // Uses the same conversion as the peaks, so the last row can be compared directly with those
    // above it.
    const double all = band_rms(overall, f.n, energy, board.mode());
    t.add({"overall", "", "", fmt("%.6g", all), fmt("%.2f", rms_to_dbfs(all))});
    t.print(std::cout);
    return 0;
}

}  // namespace zt
