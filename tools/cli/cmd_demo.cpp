// The demo subcommand: synthetic inputs with known answers through every
// family of board operations, results written to a folder and summarised.
#include <cairo.h>
#include <zadador/zadador.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>

#include "audio_analysis.h"
#include "commands.h"
#include "errors.h"
#include "figures.h"
#include "image_io.h"
#include "image_match.h"
#include "output.h"
#include "output_files.h"
#include "plot.h"
#include "spectral.h"
#include "synth.h"

namespace zt {
namespace {

// Consecutive frames share half their samples. At the 16 kHz the summary prints, a bin is 16000 /
// 1024 = 15.625 Hz wide. The spectrum figure's title spells out 1024, so it has to follow a change
// here.
constexpr int kFrame = 1024;
constexpr int kHop = 512;
// The spectrogram trades frequency detail for time detail: at 16 kHz its bins are 31.25 Hz wide
// and a new row starts every 128 samples, or 8 ms. Its title also names the frame length in words.
constexpr int kGramFrame = 512;
constexpr int kGramHop = 128;
// Side of the square test images, in pixels. It has to stay even, because the quadrant swap in
// transforms_2d moves by exactly half of it.
constexpr int kImage = 256;
// How far image B is moved from image A, rows first. The overview picture repeats both numbers as
// literal text.
constexpr int kShiftY = 19;
constexpr int kShiftX = -37;

double max_abs_diff(const float* a, const float* b, std::size_t count) {
    double d = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        // Widening to double before subtracting keeps the subtraction from adding float rounding
        // of its own to the error being measured. With count 0 the result is 0.
        d = std::max(d, std::fabs(static_cast<double>(a[i]) - b[i]));
    }
    return d;
}

// Serves as the divisor that turns an absolute difference into a relative one, so the data must
// hold at least one non-zero value.
double max_abs(const float* a, std::size_t count) {
    double m = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        m = std::max(m, std::fabs(static_cast<double>(a[i])));
    }
    return m;
}

// A first-order high-pass weighting of power, corner at hz.
std::vector<float> high_pass(int n, double rate, double hz) {
    // One weight per bin from 0 up to half the sample rate, both included: n = 1024 gives 513.
    std::vector<float> f(static_cast<std::size_t>(n / 2 + 1));
    for (std::size_t k = 0; k < f.size(); ++k) {
        // r is the bin's frequency over the corner frequency. For 16 kHz, n = 1024 and hz = 1000,
        // bin 64 lies at 1000 Hz, so r = 1 and the weight is 0.5, about -3 dB. Bin 0 gets exactly
        // 0, and no weight reaches 1 before rounding.
        const double r = static_cast<double>(k) * rate / n / hz;
        f[k] = static_cast<float>(r * r / (1.0 + r * r));
    }
    return f;
}

// Worst-case errors, in differing units. The two round trips are absolute, in sample or pixel
// units; log_vs_power is in dB; the other three are fractions of the largest reference value.
struct Checks {
    double rfft_vs_cfft = 0.0, round_trip_1d = 0.0, cpower_vs_rpower = 0.0, log_vs_power = 0.0;
    double round_trip_2d_shift0 = 0.0, round_trip_2d_shift1 = 0.0, centred_vs_swapped = 0.0;
};

// level and filtered hold the raw results of the band functions. They become rms values only when
// passed through Results::rms.
struct BandRow {
    std::string name;
    Band band;
    BinRange bins;
    double level = 0.0, filtered = 0.0;
};

// Everything the demo measures, for its files and its summary.
struct Results {
    DemoSignal sig;
    ImagePair pair;
    // Overwritten with the board's own mode before the first step runs, since the full-scale and
    // rms conversions both depend on it.
    int mode = 1;
    Checks checks;
    // Both are built from the same frames at the same size, and the table and figure code indexes
    // weighted with plain's bin numbers, so their lengths must stay equal.
    MeanSpectrum plain, weighted;  // ZOBAR_R_Power, without and with the filter
    std::vector<Peak> peaks;
    std::vector<BandRow> bands;
    // Zero until band_measures has run, so rms() means nothing before that step.
    double energy = 0.0;                   // of the Hann window
    double full_scale_db = 0.0;            // a full-scale sine's bin power, in dB
    std::vector<std::vector<float>> gram;  // log power per frame
    // Row by row, with real and imaginary parts interleaved: 2 * 256 * 256 floats.
    std::vector<float> centred;            // image A's centred 2-D spectrum
    Correlation corr;

    // Bin spacing of the kFrame spectra only. The spectrogram uses shorter frames, so its bins are
    // twice as wide.
    double df() const { return sig.rate / kFrame; }
    // Valid for levels taken from kFrame-point Hann frames, because it always supplies that length
    // and that window's energy.
    double rms(double level) const { return band_rms(level, kFrame, energy, mode); }
};

// 1-D transforms: real and complex forward agree, inverse undoes forward.
void transforms_1d(Board& board, Results& r) {
    board.size(kFrame);
    // Neither a window nor a filter is passed, because the inverse is later compared with the bare
    // samples and a taper would count as error.
    load_tables({}, {});
    // The transforms work in place. Complex data needs two floats per point, and the real input,
    // packed into the first kFrame floats, is replaced by a spectrum that is compared over the
    // full interleaved length.
    const std::size_t n2 = 2 * kFrame;
    std::vector<float> real(n2, 0.0f), cplx(n2, 0.0f);
    std::copy_n(r.sig.samples.begin(), kFrame, real.begin());
    for (int i = 0; i < kFrame; ++i) {
        cplx[2 * i] = r.sig.samples[i];
    }
    call("ZOBAR_Rfft", [&] { return ZOBAR_Rfft(real.data()); });
    call("ZOBAR_Cfft", [&] { return ZOBAR_Cfft(cplx.data()); });
    // Has to come before the inverse, which overwrites the spectrum in cplx. Dividing by the
    // largest component makes the figure independent of signal level: a difference of 0.0001
    // against a peak of 500 gives 2e-7.
    r.checks.rfft_vs_cfft = max_abs_diff(real.data(), cplx.data(), n2) / max_abs(cplx.data(), n2);
    call("ZOBAR_Ifft", [&] { return ZOBAR_Ifft(cplx.data()); });
    for (int i = 0; i < kFrame; ++i) {
        // The input was purely real, so whatever is left in the imaginary part is error too and is
        // added to the real deviation. A real error of 1e-7 with an imaginary residue of 2e-7
        // counts as 3e-7.
        r.checks.round_trip_1d = std::max(
            r.checks.round_trip_1d, std::fabs(static_cast<double>(cplx[2 * i]) - r.sig.samples[i]) +
                                        std::fabs(static_cast<double>(cplx[2 * i + 1])));
    }
}

// Power and log-power with a Hann window, plain and through a filter.
void power_spectra(Board& board, Results& r) {
    // The board is not sized here: this step relies on transforms_1d having left it at kFrame, so
    // it must run after it.
    const std::size_t n2 = 2 * kFrame;
    const std::vector<float> hann = make_window(WindowKind::hann, kFrame);
    // The window's sum sets how high a sine stands in its bin, which is why the full-scale
    // reference is worked out from it.
    double sum = 0.0;
    for (float w : hann) {
        sum += w;
    }
    r.full_scale_db = power_to_db(full_scale_power(sum, kFrame, r.mode));
    load_tables(hann, {});
    // Each call replaces its input with its result, so every variant gets its own buffer.
    std::vector<float> rp(n2, 0.0f), c(n2, 0.0f), l(n2, 0.0f);
    std::copy_n(r.sig.samples.begin(), kFrame, rp.begin());
    std::copy_n(r.sig.samples.begin(), kFrame, l.begin());
    for (int i = 0; i < kFrame; ++i) {
        c[2 * i] = r.sig.samples[i];
    }
    call("ZOBAR_R_Power", [&] { return ZOBAR_R_Power(rp.data(), 0); });
    call("ZOBAR_C_Power", [&] { return ZOBAR_C_Power(c.data(), 0); });
    call("ZOBAR_R_Logpower", [&] { return ZOBAR_R_Logpower(l.data(), 0); });
    // The power results are read as one float per bin, packed at the front, and only bins 0 to 512
    // are compared. The same pass finds the largest power, used as the divisor below.
    double top = 0.0;
    for (int k = 0; k <= kFrame / 2; ++k) {
        top = std::max(top, static_cast<double>(rp[k]));
        r.checks.log_vs_power =
            std::max(r.checks.log_vs_power, std::fabs(l[k] - power_to_db(rp[k])));
    }
    r.checks.cpower_vs_rpower = max_abs_diff(rp.data(), c.data(), kFrame / 2 + 1) / top;
    // c now holds power values. Clearing it restores zero imaginary parts before the samples go
    // back into the even places.
    std::fill(c.begin(), c.end(), 0.0f);
    for (int i = 0; i < kFrame; ++i) {
        c[2 * i] = r.sig.samples[i];
    }
    call("ZOBAR_C_Logpower", [&] { return ZOBAR_C_Logpower(c.data(), 0); });
    // This field keeps the worse of two comparisons: real log power against converted power, and
    // complex log power against real log power.
    r.checks.log_vs_power =
        std::max(r.checks.log_vs_power, max_abs_diff(c.data(), l.data(), kFrame / 2 + 1));
    // Must be taken before the filter is loaded on the next line, as the two mean_power calls are
    // otherwise identical and differ only by the tables on the board.
    r.plain = mean_power(board, frames_of(r.sig.samples, kFrame, kHop), nullptr);
    load_tables(hann, high_pass(kFrame, r.sig.rate, 1000.0));
    r.weighted = mean_power(board, frames_of(r.sig.samples, kFrame, kHop), nullptr);
}

// Band levels, overall level and peaks from the windowed transform.
void band_measures(Board& board, Results& r) {
    board.size(kFrame);
    const std::vector<float> hann = make_window(WindowKind::hann, kFrame);
    // Replaces the tables left by power_spectra, whose high-pass would otherwise colour the levels
    // and peaks measured here.
    load_tables(hann, {});
    const MeanSpectrum mean =
        mean_rfft_power(board, frames_of(r.sig.samples, kFrame, kHop), nullptr);
    const std::vector<float> spectrum = magnitude_spectrum(mean.power, kFrame);
    r.energy = window_energy(hann);
    PeakSearch search;
    // Asks for as many peaks as there are tones, since the tables set the two lists side by side.
    search.count = static_cast<int>(r.sig.tones.size());
    r.peaks = find_peaks(mean.power, std::vector<double>(hann.begin(), hann.end()),
                         window_lobe_bins(WindowKind::hann), board.mode(), search);
    // A band of 60 Hz each way is nearly four bins at 15.625 Hz. A Hann main lobe reaches two bins
    // each way, so the tone's lobe fits inside.
    for (const auto& t : r.sig.tones) {
        r.bands.push_back(
            {"tone " + fmt("%g", t.hz) + " Hz", {t.hz - 60.0, t.hz + 60.0}, {}, 0, 0});
    }
    r.bands.push_back({"chirp top 4-6 kHz", {4000.0, 6000.0}, {}, 0, 0});
    // The bin range is filled in by hand because the loop below skips band_bins for this row. It
    // is there for the table; overall_level takes the whole spectrum.
    r.bands.push_back({"overall", {0.0, r.sig.rate / 2}, {0, kFrame / 2}, 0, 0});
    for (auto& b : r.bands) {
        // The name doubles as the marker for this row, so renaming it means changing the entry
        // above and both tests.
        if (b.name != "overall") {
            b.bins = band_bins(b.band.lo_hz, b.band.hi_hz, r.sig.rate, kFrame);
            b.level = band_level(spectrum, b.bins.from, b.bins.to);
        } else {
            b.level = overall_level(spectrum);
        }
    }
    const std::vector<float> filter = high_pass(kFrame, r.sig.rate, 1000.0);
    // The spectrum is unchanged from the first pass. The filtered levels differ only because the
    // board now holds a filter, so the two loops cannot be merged.
    call("ZOBAR_SetFilter", [&] { return ZOBAR_SetFilter(filter.data()); });
    for (auto& b : r.bands) {
        b.filtered = b.name != "overall" ? band_level(spectrum, b.bins.from, b.bins.to)
                                         : overall_level(spectrum);
    }
}

// Spectrogram: log power frame by frame.
void spectrogram(Board& board, Results& r) {
    board.size(kGramFrame);
    const std::vector<float> hann = make_window(WindowKind::hann, kGramFrame);
    // The tables must match the new, shorter frame, and the filter set by band_measures must not
    // carry over.
    load_tables(hann, {});
    r.gram =
        log_power_frames(board, frames_of(r.sig.samples, kGramFrame, kGramHop), nullptr, 1 << 20);
    // In dBFS, as the other figures.
    double sum = 0.0;
    // r.full_scale_db belongs to the 1024-point window, so the 512-point frames need a reference
    // from their own window sum.
    for (float w : hann) {
        sum += w;
    }
    const auto full_scale =
        static_cast<float>(power_to_db(full_scale_power(sum, kGramFrame, r.mode)));
    // The rows are already logarithmic, so a subtraction does the scaling: a value of 48 dB
    // against a full scale of 54 dB becomes -6 dBFS.
    for (auto& row : r.gram) {
        for (float& v : row) {
            v -= full_scale;
        }
    }
}

// 2-D transforms: centred and natural spectra, round trips both ways.
void transforms_2d(Board& board, Results& r) {
    board.size_2d(kImage);
    const std::size_t m = static_cast<std::size_t>(kImage) * kImage;
    // Both transforms start from real pixels packed into the first m floats and leave interleaved
    // complex values in all 2 * m.
    r.centred.assign(2 * m, 0.0f);
    std::vector<float> natural(2 * m, 0.0f);
    // Without its mean the image's spectrum is not swamped by the 0 bin.
    double mean_a = 0.0;
    for (float v : r.pair.a) {
        mean_a += v;
    }
    mean_a /= static_cast<double>(m);
    for (std::size_t i = 0; i < m; ++i) {
        r.centred[i] = natural[i] = static_cast<float>(r.pair.a[i] - mean_a);
    }
    call("ZOBAR_2D_Rfft(shift 1)", [&] { return ZOBAR_2D_Rfft(r.centred.data(), 1); });
    call("ZOBAR_2D_Rfft(shift 0)", [&] { return ZOBAR_2D_Rfft(natural.data(), 0); });
    const int h = kImage / 2;
    double d = 0.0;
    for (int y = 0; y < kImage; ++y) {
        for (int x = 0; x < kImage; ++x) {
            const std::size_t c = static_cast<std::size_t>(y) * kImage + x;
            // Centred position (y, x) should equal the natural one half a side further on,
            // wrapping round. Row 128 maps to row 0, which puts zero frequency in the middle, and
            // row 127 maps to row 255, frequency -1.
            const std::size_t s =
                static_cast<std::size_t>((y + h) % kImage) * kImage + (x + h) % kImage;
            // Real and imaginary parts are compared separately, so a phase error shows up even
            // where the magnitudes agree.
            d = std::max(
                {d, std::fabs(static_cast<double>(r.centred[2 * c]) - natural[2 * s]),
                 std::fabs(static_cast<double>(r.centred[2 * c + 1]) - natural[2 * s + 1])});
        }
    }
    r.checks.centred_vs_swapped = d / max_abs(natural.data(), 2 * m);
    // Forward and inverse get the same shift, so any reordering has to be undone by the pair. Here
    // the pixels keep their mean and are laid out as complex numbers with zero imaginary parts.
    for (int shift : {0, 1}) {
        std::vector<float> z(2 * m, 0.0f);
        for (std::size_t i = 0; i < m; ++i) {
            z[2 * i] = r.pair.a[i];
        }
        call("ZOBAR_2D_Cfft(shift " + std::to_string(shift) + ")",
             [&] { return ZOBAR_2D_Cfft(z.data(), shift); });
        call("ZOBAR_2D_Ifft(shift " + std::to_string(shift) + ")",
             [&] { return ZOBAR_2D_Ifft(z.data(), shift); });
        double e = 0.0;
        for (std::size_t i = 0; i < m; ++i) {
            // Unlike the 1-D check, this takes the larger of the real deviation and the imaginary
            // residue instead of their sum.
            e = std::max({e, std::fabs(static_cast<double>(z[2 * i]) - r.pair.a[i]),
                          std::fabs(static_cast<double>(z[2 * i + 1]))});
        }
        (shift == 0 ? r.checks.round_trip_2d_shift0 : r.checks.round_trip_2d_shift1) = e;
    }
}

// Cross-correlation of the image pair.
void correlation(Board& board, Results& r) {
    r.corr = cross_correlate(board, r.pair.a, r.pair.b, kImage, {kImage, kImage}, {kImage, kImage});
    // The strength is replaced by the correlation coefficient of the overlapping pixels at the
    // found shift. The offset is negated because pearson_at counts it the other way: a peak at
    // (19, -37) is passed as (-19, 37).
    r.corr.strength = pearson_at({kImage, kImage, r.pair.a}, {kImage, kImage, r.pair.b},
                                 -r.corr.peak_y, -r.corr.peak_x);
}

void write_tables(const Results& r, OutputFiles& out,
                  const std::function<std::string(const char*)>& path) {
    std::ostringstream csv;
    csv << "frequency_hz,power_dbfs,filtered_power_dbfs\n";
    for (std::size_t k = 0; k < r.plain.power.size(); ++k) {
        csv << fmt("%.6g", static_cast<double>(k) * r.df()) << ","
            << fmt("%.6f", power_to_db(r.plain.power[k]) - r.full_scale_db) << ","
            << fmt("%.6f", power_to_db(r.weighted.power[k]) - r.full_scale_db) << "\n";
    }
    out.text(path("spectrum.csv"), csv.str());
    std::ostringstream pk;
    pk << "rank,frequency_hz,bin,true_hz,rms,true_rms\n";
    for (std::size_t i = 0; i < r.peaks.size(); ++i) {
        // Peaks are paired with tones by position, not by nearest frequency. The index stops at
        // the last tone if there are more peaks, and the list of tones must not be empty.
        const auto& tone = r.sig.tones[std::min(i, r.sig.tones.size() - 1)];
        // Ranks count from 1. The true rms is that of a sine, its amplitude over the square root
        // of 2, so 0.5 gives 0.353553.
        pk << i + 1 << "," << fmt("%.4f", r.peaks[i].bin * r.df()) << ","
           << fmt("%.4f", r.peaks[i].bin) << "," << fmt("%g", tone.hz) << ","
           << fmt("%.6f", r.rms(r.peaks[i].level)) << ","
           << fmt("%.6f", tone.amplitude / std::sqrt(2.0)) << "\n";
    }
    out.text(path("peaks.csv"), pk.str());
    std::ostringstream bd;
    bd << "band,lo_hz,hi_hz,bin_from,bin_to,level,rms,filtered_level\n";
    for (const auto& b : r.bands) {
        // The name is quoted but not escaped, so band names must not contain a double quote.
        bd << "\"" << b.name << "\"," << fmt("%g", b.band.lo_hz) << "," << fmt("%g", b.band.hi_hz)
           << "," << b.bins.from << "," << b.bins.to << "," << fmt("%.6g", b.level) << ","
           << fmt("%.6g", r.rms(b.level)) << "," << fmt("%.6g", b.filtered) << "\n";
    }
    out.text(path("bands.csv"), bd.str());
}

HeatMap image_map(const std::vector<float>& px, const std::string& title) {
    HeatMap im;
    im.cols = im.rows = kImage;
    im.values = px;
    im.top_down = true;
    im.x_lo = im.y_lo = 0.0;
    im.x_hi = im.y_hi = kImage;
    im.map = ColourMap::grey;
    im.title = title;
    im.x_label = "x (pixels)";
    im.y_label = "y (pixels)";
    return im;
}

HeatMap spectrum_2d_map(const std::vector<float>& centred) {
    HeatMap smap;
    const std::size_t m = static_cast<std::size_t>(kImage) * kImage;
    smap.cols = smap.rows = kImage;
    smap.values.resize(m);
    float stop = -1e30f;
    for (std::size_t i = 0; i < m; ++i) {
        const double mag = std::hypot(centred[2 * i], centred[2 * i + 1]);
        // The floor of 1e-12 caps the result at -240 dB from below and keeps log10 away from zero,
        // which would give minus infinity.
        smap.values[i] = static_cast<float>(20.0 * std::log10(std::max(mag, 1e-12)));
        stop = std::max(stop, smap.values[i]);
    }
    smap.top_down = true;
    // The axes run from -128.5 to 127.5, so each cell is one cycle wide and cell 128 is centred on
    // frequency 0.
    smap.x_lo = smap.y_lo = -kImage / 2 - 0.5;
    smap.x_hi = smap.y_hi = kImage / 2 - 0.5;
    // The top rounds up to a whole ten and the scale covers 70 dB below it: a maximum of 83.2 dB
    // gives a range of 20 to 90.
    smap.v_hi = std::ceil(stop / 10.0) * 10.0;
    smap.v_lo = smap.v_hi - 70.0;
    smap.map = ColourMap::viridis;
    smap.levels = 16;
    smap.title = "Image A: centred 2-D spectrum";
    smap.x_label = "horizontal frequency (cycles)";
    smap.y_label = "vertical frequency (cycles)";
    smap.bar_label = "dB";
    return smap;
}

// The mean spectrum, plain and filtered, in dBFS, its peaks marked.
LinePlot spectrum_figure(const Results& r) {
    std::vector<double> plain(r.plain.power.size()), weighted(r.weighted.power.size());
    for (std::size_t k = 0; k < plain.size(); ++k) {
        plain[k] = power_to_db(r.plain.power[k]) - r.full_scale_db;
        weighted[k] = power_to_db(r.weighted.power[k]) - r.full_scale_db;
    }
    Series s1 = spectrum_series(plain, r.sig.rate, kFrame);
    Series s2 = spectrum_series(weighted, r.sig.rate, kFrame);
    s1.label = "plain";
    s2.label = "high-pass filter (1 kHz)";
    s2.colour = {0.95, 0.55, 0.1};
    s2.width = 1.1;
    LinePlot spectrum_fig = spectrum_plot("Mean power spectrum (1024-point Hann frames)",
                                          "power (dBFS)", r.sig.rate, {s2, s1}, 0.0);
    // The limits come from the plain curve alone, as the filter's weights never exceed 1. A top of
    // -9 dB gives an axis from -110 to 10 dB.
    const double top = *std::max_element(plain.begin(), plain.end());
    spectrum_fig.y_min = std::floor((top - 100.0) / 10.0) * 10.0;
    spectrum_fig.y_max = std::ceil((top + 12.0) / 10.0) * 10.0;
    for (const auto& p : r.peaks) {
        // Peak positions are fractional. The marker keeps the exact frequency but takes its height
        // from the nearest bin, so 440 Hz, at bin 28.16, reads plain[28]. The clamp keeps the
        // index inside the 513 values.
        const auto k =
            static_cast<std::size_t>(std::clamp<long>(std::lround(p.bin), 0, kFrame / 2));
        spectrum_fig.markers.push_back(
            {p.bin * r.df(), plain[k], fmt("%.1f Hz", p.bin * r.df()), {0.8, 0.1, 0.1}});
    }
    return spectrum_fig;
}

// Each panel on its own, and all of them in one overview.
void draw_figures(const Results& r, OutputFiles& out,
                  const std::function<std::string(const char*)>& path) {
    const LinePlot spectrum_fig = spectrum_figure(r);
    const HeatMap gmap =
        spectrogram_map(r.gram, r.sig.rate, kGramFrame, static_cast<double>(kGramHop) / r.sig.rate,
                        50.0, "Spectrogram (512-point frames)", "power (dBFS)");
    const HeatMap smap = spectrum_2d_map(r.centred);
    HeatMap bmap = image_map(r.pair.b, "Image B: A moved by (" + std::to_string(kShiftY) + ", " +
                                           std::to_string(kShiftX) + ") + noise");
    HeatMap cmap = correlation_map(r.corr, "Cross-correlation of A and B");
    cmap.levels = 24;
    // Relabels the last marker that correlation_map placed, so at least one must exist.
    cmap.markers.back().text =
        "found (" + std::to_string(r.corr.peak_y) + ", " + std::to_string(r.corr.peak_x) + ")";

    // Each callback has to draw to the path t it is handed, not to the name given to path(). The
    // panel rectangle repeats the figure size, so the two change together.
    out.write(path("spectrum.png"), [&](const std::string& t) {
        save_figure(t, 900, 480, [&](cairo_t* cr) {
            draw_line_plot(cr, {0, 0, 900, 480}, spectrum_fig);
        });
    });
    out.write(path("spectrogram.png"), [&](const std::string& t) {
        save_figure(t, 900, 480, [&](cairo_t* cr) { draw_heat_map(cr, {0, 0, 900, 480}, gmap); });
    });
    out.write(path("spectrum2d.png"), [&](const std::string& t) {
        save_figure(t, 640, 580, [&](cairo_t* cr) { draw_heat_map(cr, {0, 0, 640, 580}, smap); });
    });
    out.write(path("correlation.png"), [&](const std::string& t) {
        save_figure(t, 640, 580, [&](cairo_t* cr) { draw_heat_map(cr, {0, 0, 640, 580}, cmap); });
    });
    out.write(path("image_a.png"), [&](const std::string& t) {
        write_grey_png(t, {kImage, kImage, r.pair.a});
    });
    out.write(path("image_b.png"), [&](const std::string& t) {
        write_grey_png(t, {kImage, kImage, r.pair.b});
    });
    // The overview is laid out on 1200 x 760 and drawn at 80 %: the size a
    // page shows it at anyway.
    constexpr double kOverviewScale = 0.8;
    // Grey levels in steps keep the overview small enough to show.
    bmap.levels = 32;
    out.write(path("overview.png"), [&](const std::string& t) {
        save_figure(t, static_cast<int>(1200 * kOverviewScale),
                    static_cast<int>(760 * kOverviewScale), [&](cairo_t* cr) {
                        // Must come before any drawing: everything below uses 1200 x 760
                        // coordinates and lands on a 960 x 608 image. The panels fill it as two of
                        // 600 and three of 400 across, under a 40-unit title strip.
                        cairo_scale(cr, kOverviewScale, kOverviewScale);
                        draw_text(cr, 16, 26, "zadador demo", 17.0, true);
                        // The literals are split right after the hex escapes because an escape
                        // swallows every hex digit that follows, and the next characters are
                        // digits. The tones and the shift are fixed text here and do not follow
                        // the constants.
                        draw_text(cr, 160, 26,
                                  "tones 440, 1234.5 and 3000 Hz + chirp 200\xe2\x80\x93"
                                  "6000 Hz + noise; "
                                  "image pair moved by (19, \xe2\x88\x92"
                                  "37) pixels",
                                  12.0, false, {0.35, 0.35, 0.35});
                        draw_line_plot(cr, {0, 40, 600, 360}, spectrum_fig);
                        draw_heat_map(cr, {600, 40, 600, 360}, gmap);
                        draw_heat_map(cr, {0, 400, 400, 360}, bmap);
                        draw_heat_map(cr, {400, 400, 400, 360}, smap);
                        draw_heat_map(cr, {800, 400, 400, 360}, cmap);
                    });
    });
}

std::string summary_json(const Results& r, const std::string& out) {
    Json j;
    j.begin_object()
        .value("output", out)
        .value("sample_rate_hz", r.sig.rate)
        .value("size", kFrame)
        .value("bin_hz", r.df())
        .value("mode", r.mode)
        .begin_array("peaks");
    // Uses the same pairing of peak and tone by position as peaks.csv, so the two files agree.
    for (std::size_t i = 0; i < r.peaks.size(); ++i) {
        j.begin_object()
            .value("frequency_hz", r.peaks[i].bin * r.df())
            .value("true_hz", r.sig.tones[std::min(i, r.sig.tones.size() - 1)].hz)
            .value("rms", r.rms(r.peaks[i].level))
            .end_object();
    }
    j.end_array().begin_array("tones");
    for (const auto& t : r.sig.tones) {
        j.begin_object().value("hz", t.hz).value("amplitude", t.amplitude).end_object();
    }
    j.end_array().begin_array("bands");
    for (const auto& b : r.bands) {
        j.begin_object()
            .value("name", b.name)
            .value("lo_hz", b.band.lo_hz)
            .value("hi_hz", b.band.hi_hz)
            .value("level", b.level)
            .value("rms", r.rms(b.level))
            .value("filtered_level", b.filtered)
            .end_object();
    }
    const Checks& c = r.checks;
    j.end_array()
        .begin_object("checks")
        .value("rfft_vs_cfft", c.rfft_vs_cfft)
        .value("round_trip_1d", c.round_trip_1d)
        .value("cpower_vs_rpower", c.cpower_vs_rpower)
        .value("log_vs_power_db", c.log_vs_power)
        .value("round_trip_2d_shift0", c.round_trip_2d_shift0)
        .value("round_trip_2d_shift1", c.round_trip_2d_shift1)
        .value("centred_vs_swapped", c.centred_vs_swapped)
        .end_object()
        .begin_object("shift")
        .value("true_dy", r.pair.dy)
        .value("true_dx", r.pair.dx)
        .value("dy", r.corr.peak_y)
        .value("dx", r.corr.peak_x)
        .value("strength", r.corr.strength)
        .end_object()
        .end_object();
    return j.str();
}

void print_summary(const Results& r, const std::string& out) {
    const Checks& c = r.checks;
    std::cout << "zadador demo: results in " << out << "/\n";
    // Fixed wording, like the true frequencies printed after the peaks; a change to the demo
    // signal has to be carried over by hand.
    std::cout << "  signal    16 kHz, 2 s: tones 440, 1234.5, 3000 Hz; chirp 200-6000 Hz; noise\n";
    std::cout << "  1-D       Rfft vs Cfft " << fmt("%.1e", c.rfft_vs_cfft)
              << ", Cfft+Ifft round trip " << fmt("%.1e", c.round_trip_1d)
              << ", C_Power vs R_Power " << fmt("%.1e", c.cpower_vs_rpower) << ", log vs power "
              << fmt("%.1e", c.log_vs_power) << " dB\n";
    std::cout << "  peaks     ";
    for (std::size_t i = 0; i < r.peaks.size(); ++i) {
        std::cout << (i ? ", " : "") << fmt("%.2f", r.peaks[i].bin * r.df()) << " Hz";
    }
    std::cout << "  (true 440, 1234.5, 3000; bin " << fmt("%.3g", r.df()) << " Hz)\n";
    std::cout << "  bands     ";
    for (std::size_t i = 0; i < r.bands.size(); ++i) {
        // Starts a new, indented line before every third entry after the first, so five bands
        // print as three and two.
        std::cout << (i ? (i % 3 == 0 ? "\n            " : ", ") : "") << r.bands[i].name << " "
                  << fmt("%.1f", rms_to_dbfs(r.rms(r.bands[i].level))) << " dBFS";
    }
    std::cout << "\n";
    std::cout << "  2-D       " << kImage << "x" << kImage << " round trip "
              << fmt("%.1e", c.round_trip_2d_shift0) << " (shift 0), "
              << fmt("%.1e", c.round_trip_2d_shift1) << " (shift 1); centred vs swapped "
              << fmt("%.1e", c.centred_vs_swapped) << "\n";
    std::cout << "  shift     found (dy, dx) = (" << r.corr.peak_y << ", " << r.corr.peak_x
              << "), true (" << r.pair.dy << ", " << r.pair.dx << "), strength "
              << fmt("%.3f", r.corr.strength) << "\n";
    // A fixed list that has to be kept in step with the names passed to path() in the writing
    // functions and in run_demo.
    std::cout << "  files     overview.png spectrum.png spectrogram.png spectrum2d.png "
                 "correlation.png\n            image_a.png image_b.png spectrum.csv peaks.csv "
                 "bands.csv summary.json\n";
}

struct DemoOptions {
    std::string out = "zadador-demo";
    bool json = false;
};

int run_demo(const CommonOptions& common, const DemoOptions& o) {
    namespace fs = std::filesystem;
    std::error_code made, ec;
    // This overload reports failure through made instead of throwing. The test that decides is
    // is_directory, so a folder that already exists is accepted.
    fs::create_directories(o.out, made);
    if (!fs::is_directory(o.out, ec)) {
        // The system's reason (a file in the way: "Not a directory").
        const std::string why = made ? made.message() : "it is not a folder";
        throw ToolError(o.out + ": cannot make the output folder (" + why + ")");
    }
    const auto path = [&](const char* name) { return (fs::path(o.out) / name).string(); };

    // The sizes below planned once for the machine, kept for later runs.
    warm_up_board({kFrame, kGramFrame}, {kImage});
    Results r;
    r.sig = make_demo_signal();
    r.pair = make_image_pair(kImage, kShiftY, kShiftX);
    Board board(common.board);
    // Needed before the steps start, because power_spectra already converts with it.
    r.mode = board.mode();
    // The 6 is the number of entries in steps below; adding a step means raising it.
    Progress progress("zadador: demo", 6, !common.quiet);
    // The order matters: power_spectra uses the board size set by transforms_1d. Each step leaves
    // its results in r, and the writers only read them.
    const std::function<void(Board&, Results&)> steps[] = {
        transforms_1d, power_spectra, band_measures, spectrogram, transforms_2d, correlation};
    int done = 0;
    for (const auto& step : steps) {
        step(board, r);
        progress.update(++done);
    }
    progress.finish();

    // Output begins only once every step has finished, so an exception during measuring leaves no
    // result files, though the folder may have been created.
    OutputFiles out;
    write_tables(r, out, path);
    draw_figures(r, out, path);
    const std::string summary = summary_json(r, o.out);
    out.text(path("summary.json"), summary);
    // Comes after the last file is queued and before anything is printed, so a failure here stops
    // the run before it reports results.
    out.commit();
    if (o.json) {
        std::cout << summary;
    } else {
        print_summary(r, o.out);
    }
    return 0;
}

}  // namespace

CommandRun setup_demo(CLI::App& app, CommonOptions& common) {
    // The parser keeps references to these fields and fills them after this function has returned.
    // The shared pointer captured below keeps them alive until the command runs; common is held by
    // reference and must outlive it.
    auto o = std::make_shared<DemoOptions>();
    app.add_option("-o,--out", o->out, "Folder for the results")->default_val(o->out);
    app.add_flag("--json", o->json, "Print the summary as JSON");
    add_board_options(app, common);
    return [&common, o] { return run_demo(common, *o); };
}

}  // namespace zt
