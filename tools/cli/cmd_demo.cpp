// The demo subcommand: synthetic inputs with known answers through every
// family of board operations, results written to a folder and summarised.
#include <cairo.h>
#include <zadador/zadador.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "analysis.h"
#include "commands.h"
#include "errors.h"
#include "image_io.h"
#include "output.h"
#include "plot.h"
#include "spectral.h"
#include "synth.h"

namespace zt {
namespace {

constexpr int kFrame = 1024;
constexpr int kHop = 512;
constexpr int kGramFrame = 512;
constexpr int kGramHop = 128;
constexpr int kImage = 256;
constexpr int kShiftY = 19;
constexpr int kShiftX = -37;

double max_abs_diff(const float* a, const float* b, std::size_t count) {
    double d = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        d = std::max(d, std::fabs(static_cast<double>(a[i]) - b[i]));
    }
    return d;
}

double max_abs(const float* a, std::size_t count) {
    double m = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        m = std::max(m, std::fabs(static_cast<double>(a[i])));
    }
    return m;
}

// A first-order high-pass weighting of power, corner at hz.
std::vector<float> high_pass(int n, double rate, double hz) {
    std::vector<float> f(static_cast<std::size_t>(n / 2 + 1));
    for (std::size_t k = 0; k < f.size(); ++k) {
        const double r = static_cast<double>(k) * rate / n / hz;
        f[k] = static_cast<float>(r * r / (1.0 + r * r));
    }
    return f;
}

struct Checks {
    double rfft_vs_cfft = 0.0, round_trip_1d = 0.0, cpower_vs_rpower = 0.0, log_vs_power = 0.0;
    double round_trip_2d_shift0 = 0.0, round_trip_2d_shift1 = 0.0, centred_vs_swapped = 0.0;
};

}  // namespace

int run_demo(const CommonOptions& common, const DemoOptions& o) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(o.out, ec);
    if (ec || !fs::is_directory(o.out, ec)) {
        throw ToolError(o.out + ": cannot make the output folder");
    }
    const auto path = [&](const char* name) { return (fs::path(o.out) / name).string(); };

    // The sizes below planned once for the machine, kept for later runs.
    warm_up_board({kFrame, kGramFrame}, {kImage});
    const DemoSignal sig = make_demo_signal();
    const ImagePair pair = make_image_pair(kImage, kShiftY, kShiftX);
    Board board(common.board);
    Checks checks;
    Progress progress("zadador: demo", 6, !common.quiet);

    // 1-D transforms: real and complex forward agree, inverse undoes forward.
    board.size(kFrame);
    load_tables({}, {});
    const std::size_t n2 = 2 * kFrame;
    std::vector<float> real(n2, 0.0f), cplx(n2, 0.0f);
    std::copy_n(sig.samples.begin(), kFrame, real.begin());
    for (int i = 0; i < kFrame; ++i) {
        cplx[2 * i] = sig.samples[i];
    }
    check(ZOBAR_Rfft(real.data()), "ZOBAR_Rfft");
    check(ZOBAR_Cfft(cplx.data()), "ZOBAR_Cfft");
    checks.rfft_vs_cfft = max_abs_diff(real.data(), cplx.data(), n2) / max_abs(cplx.data(), n2);
    check(ZOBAR_Ifft(cplx.data()), "ZOBAR_Ifft");
    for (int i = 0; i < kFrame; ++i) {
        checks.round_trip_1d = std::max(
            checks.round_trip_1d, std::fabs(static_cast<double>(cplx[2 * i]) - sig.samples[i]) +
                                      std::fabs(static_cast<double>(cplx[2 * i + 1])));
    }
    progress.update(1);

    // Power and log-power with a Hann window, plain and through a filter.
    const std::vector<float> hann = make_window(WindowKind::hann, kFrame);
    load_tables(hann, {});
    {
        std::vector<float> r(n2, 0.0f), c(n2, 0.0f), l(n2, 0.0f);
        std::copy_n(sig.samples.begin(), kFrame, r.begin());
        std::copy_n(sig.samples.begin(), kFrame, l.begin());
        for (int i = 0; i < kFrame; ++i) {
            c[2 * i] = sig.samples[i];
        }
        check(ZOBAR_R_Power(r.data(), 0), "ZOBAR_R_Power");
        check(ZOBAR_C_Power(c.data(), 0), "ZOBAR_C_Power");
        check(ZOBAR_R_Logpower(l.data(), 0), "ZOBAR_R_Logpower");
        double top = 0.0;
        for (int k = 0; k <= kFrame / 2; ++k) {
            top = std::max(top, static_cast<double>(r[k]));
            checks.log_vs_power =
                std::max(checks.log_vs_power, std::fabs(l[k] - power_to_db(r[k])));
        }
        checks.cpower_vs_rpower = max_abs_diff(r.data(), c.data(), kFrame / 2 + 1) / top;
        std::fill(c.begin(), c.end(), 0.0f);
        for (int i = 0; i < kFrame; ++i) {
            c[2 * i] = sig.samples[i];
        }
        check(ZOBAR_C_Logpower(c.data(), 0), "ZOBAR_C_Logpower");
        checks.log_vs_power =
            std::max(checks.log_vs_power, max_abs_diff(c.data(), l.data(), kFrame / 2 + 1));
    }
    const MeanSpectrum plain = mean_power(board, frames_of(sig.samples, kFrame, kHop), nullptr);
    const std::vector<float> filter = high_pass(kFrame, sig.rate, 1000.0);
    load_tables(hann, filter);
    const MeanSpectrum weighted = mean_power(board, frames_of(sig.samples, kFrame, kHop), nullptr);
    progress.update(2);

    // Band levels, overall level and peaks from the windowed transform.
    board.size(kFrame);
    load_tables(hann, {});
    const MeanSpectrum mean = mean_rfft_power(board, frames_of(sig.samples, kFrame, kHop), nullptr);
    const std::vector<float> spectrum = magnitude_spectrum(mean.power, kFrame);
    const double energy = window_energy(hann);
    const double df = sig.rate / kFrame;
    const std::vector<Peak> peaks =
        find_peaks(mean.power, kFrame, static_cast<int>(sig.tones.size()), 3);
    struct BandRow {
        std::string name;
        Band band;
        BinRange bins;
        double level = 0.0, filtered = 0.0;
    };
    std::vector<BandRow> bands;
    for (const auto& t : sig.tones) {
        bands.push_back({"tone " + fmt("%g", t.hz) + " Hz", {t.hz - 60.0, t.hz + 60.0}, {}, 0, 0});
    }
    bands.push_back({"chirp top 4-6 kHz", {4000.0, 6000.0}, {}, 0, 0});
    bands.push_back({"overall", {0.0, sig.rate / 2}, {0, kFrame / 2}, 0, 0});
    for (auto& b : bands) {
        if (b.name != "overall") {
            b.bins = band_bins(b.band.lo_hz, b.band.hi_hz, sig.rate, kFrame);
            b.level = band_level(spectrum, b.bins.from, b.bins.to);
        } else {
            b.level = overall_level(spectrum);
        }
    }
    check(ZOBAR_SetFilter(filter.data()), "ZOBAR_SetFilter");
    for (auto& b : bands) {
        b.filtered = b.name != "overall" ? band_level(spectrum, b.bins.from, b.bins.to)
                                         : overall_level(spectrum);
    }
    progress.update(3);

    // Spectrogram: log power frame by frame.
    board.size(kGramFrame);
    load_tables(make_window(WindowKind::hann, kGramFrame), {});
    const auto gram =
        log_power_frames(board, frames_of(sig.samples, kGramFrame, kGramHop), nullptr, 1 << 20);
    progress.update(4);

    // 2-D transforms: centred and natural spectra, round trips both ways.
    board.size(kImage);
    const std::size_t m = static_cast<std::size_t>(kImage) * kImage;
    std::vector<float> centred(2 * m, 0.0f), natural(2 * m, 0.0f);
    // Without its mean the image's spectrum is not swamped by the 0 bin.
    double mean_a = 0.0;
    for (float v : pair.a) {
        mean_a += v;
    }
    mean_a /= static_cast<double>(m);
    for (std::size_t i = 0; i < m; ++i) {
        centred[i] = natural[i] = static_cast<float>(pair.a[i] - mean_a);
    }
    check(ZOBAR_2D_Rfft(centred.data(), 1), "ZOBAR_2D_Rfft(shift 1)");
    check(ZOBAR_2D_Rfft(natural.data(), 0), "ZOBAR_2D_Rfft(shift 0)");
    {
        const int h = kImage / 2;
        double d = 0.0;
        for (int y = 0; y < kImage; ++y) {
            for (int x = 0; x < kImage; ++x) {
                const std::size_t c = static_cast<std::size_t>(y) * kImage + x;
                const std::size_t s =
                    static_cast<std::size_t>((y + h) % kImage) * kImage + (x + h) % kImage;
                d = std::max(
                    {d, std::fabs(static_cast<double>(centred[2 * c]) - natural[2 * s]),
                     std::fabs(static_cast<double>(centred[2 * c + 1]) - natural[2 * s + 1])});
            }
        }
        checks.centred_vs_swapped = d / max_abs(natural.data(), 2 * m);
    }
    for (int shift : {0, 1}) {
        std::vector<float> z(2 * m, 0.0f);
        for (std::size_t i = 0; i < m; ++i) {
            z[2 * i] = pair.a[i];
        }
        check(ZOBAR_2D_Cfft(z.data(), shift), "ZOBAR_2D_Cfft(shift " + std::to_string(shift) + ")");
        check(ZOBAR_2D_Ifft(z.data(), shift), "ZOBAR_2D_Ifft(shift " + std::to_string(shift) + ")");
        double e = 0.0;
        for (std::size_t i = 0; i < m; ++i) {
            e = std::max({e, std::fabs(static_cast<double>(z[2 * i]) - pair.a[i]),
                          std::fabs(static_cast<double>(z[2 * i + 1]))});
        }
        (shift == 0 ? checks.round_trip_2d_shift0 : checks.round_trip_2d_shift1) = e;
    }
    progress.update(5);

    // Cross-correlation of the image pair.
    const Correlation corr =
        cross_correlate(board, pair.a, pair.b, kImage, {kImage, kImage}, {kImage, kImage});
    progress.update(6);
    progress.finish();

    // ---- Files ----
    {
        std::ostringstream csv;
        csv << "frequency_hz,power_db,filtered_power_db\n";
        for (std::size_t k = 0; k < plain.power.size(); ++k) {
            csv << fmt("%.6g", static_cast<double>(k) * df) << ","
                << fmt("%.6f", power_to_db(plain.power[k])) << ","
                << fmt("%.6f", power_to_db(weighted.power[k])) << "\n";
        }
        write_text_file(path("spectrum.csv"), csv.str());
        std::ostringstream pk;
        pk << "rank,frequency_hz,bin,true_hz,rms,true_rms\n";
        for (std::size_t i = 0; i < peaks.size(); ++i) {
            const auto& tone = sig.tones[std::min(i, sig.tones.size() - 1)];
            pk << i + 1 << "," << fmt("%.4f", peaks[i].bin * df) << "," << fmt("%.4f", peaks[i].bin)
               << "," << fmt("%g", tone.hz) << ","
               << fmt("%.6f", band_rms(peaks[i].level, kFrame, energy, board.mode())) << ","
               << fmt("%.6f", tone.amplitude / std::sqrt(2.0)) << "\n";
        }
        write_text_file(path("peaks.csv"), pk.str());
        std::ostringstream bd;
        bd << "band,lo_hz,hi_hz,bin_from,bin_to,level,rms,filtered_level\n";
        for (const auto& b : bands) {
            bd << "\"" << b.name << "\"," << fmt("%g", b.band.lo_hz) << ","
               << fmt("%g", b.band.hi_hz) << "," << b.bins.from << "," << b.bins.to << ","
               << fmt("%.6g", b.level) << ","
               << fmt("%.6g", band_rms(b.level, kFrame, energy, board.mode())) << ","
               << fmt("%.6g", b.filtered) << "\n";
        }
        write_text_file(path("bands.csv"), bd.str());
    }

    // Figures: each panel on its own, and all of them in one overview.
    LinePlot spectrum_plot;
    spectrum_plot.title = "Mean log-power spectrum (1024-point Hann frames)";
    spectrum_plot.x_label = "frequency (Hz)";
    spectrum_plot.y_label = "power (dB)";
    spectrum_plot.x_min = 0.0;
    spectrum_plot.x_max = sig.rate / 2;
    Series s1, s2;
    for (std::size_t k = 0; k < plain.power.size(); ++k) {
        s1.x.push_back(static_cast<double>(k) * df);
        s1.y.push_back(power_to_db(plain.power[k]));
        s2.x.push_back(static_cast<double>(k) * df);
        s2.y.push_back(power_to_db(weighted.power[k]));
    }
    const double top = *std::max_element(s1.y.begin(), s1.y.end());
    spectrum_plot.y_min = std::floor((top - 100.0) / 10.0) * 10.0;
    spectrum_plot.y_max = std::ceil((top + 12.0) / 10.0) * 10.0;
    s1.label = "plain";
    s2.label = "high-pass filter (1 kHz)";
    s2.colour = {0.95, 0.55, 0.1};
    s2.width = 1.1;
    spectrum_plot.series = {s2, s1};
    for (const auto& p : peaks) {
        const auto k =
            static_cast<std::size_t>(std::clamp<long>(std::lround(p.bin), 0, kFrame / 2));
        spectrum_plot.markers.push_back(
            {p.bin * df, s1.y[k], fmt("%.1f Hz", p.bin * df), {0.8, 0.1, 0.1}});
    }

    HeatMap gmap;
    const int gbins = kGramFrame / 2 + 1;
    gmap.cols = static_cast<int>(gram.size());
    gmap.rows = gbins;
    gmap.values.resize(static_cast<std::size_t>(gmap.cols) * gbins);
    float gtop = -1e30f;
    for (int c = 0; c < gmap.cols; ++c) {
        for (int k = 0; k < gbins; ++k) {
            gmap.values[static_cast<std::size_t>(k) * gmap.cols + c] = gram[c][k];
            gtop = std::max(gtop, gram[c][k]);
        }
    }
    gmap.x_hi = static_cast<double>(gram.size()) * kGramHop / sig.rate;
    gmap.y_lo = -sig.rate / kGramFrame / 2;
    gmap.y_hi = sig.rate / 2 - gmap.y_lo;
    gmap.v_hi = std::ceil(gtop / 10.0) * 10.0;
    gmap.v_lo = gmap.v_hi - 50.0;
    gmap.title = "Spectrogram (512-point frames, log power)";
    gmap.x_label = "time (s)";
    gmap.y_label = "frequency (Hz)";
    gmap.bar_label = "dB";

    HeatMap smap;
    smap.cols = smap.rows = kImage;
    smap.values.resize(m);
    float stop = -1e30f;
    for (std::size_t i = 0; i < m; ++i) {
        const double mag = std::hypot(centred[2 * i], centred[2 * i + 1]);
        smap.values[i] = static_cast<float>(20.0 * std::log10(std::max(mag, 1e-12)));
        stop = std::max(stop, smap.values[i]);
    }
    smap.top_down = true;
    smap.x_lo = smap.y_lo = -kImage / 2 - 0.5;
    smap.x_hi = smap.y_hi = kImage / 2 - 0.5;
    smap.v_hi = std::ceil(stop / 10.0) * 10.0;
    smap.v_lo = smap.v_hi - 70.0;
    smap.map = ColourMap::viridis;
    smap.levels = 16;
    smap.title = "Image A: centred 2-D spectrum";
    smap.x_label = "horizontal frequency (cycles)";
    smap.y_label = "vertical frequency (cycles)";
    smap.bar_label = "dB";

    const auto image_map = [&](const std::vector<float>& px, const std::string& title) {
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
    };
    [[maybe_unused]] const HeatMap amap = image_map(pair.a, "Image A");
    HeatMap bmap = image_map(pair.b, "Image B: A moved by (" + std::to_string(kShiftY) + ", " +
                                         std::to_string(kShiftX) + ") + noise");
    HeatMap cmap = correlation_map(corr, "Cross-correlation of A and B");
    cmap.levels = 24;
    cmap.markers.back().text =
        "found (" + std::to_string(corr.peak_y) + ", " + std::to_string(corr.peak_x) + ")";

    save_figure(path("spectrum.png"), 900, 480, [&](cairo_t* cr) {
        draw_line_plot(cr, {0, 0, 900, 480}, spectrum_plot);
    });
    save_figure(path("spectrogram.png"), 900, 480, [&](cairo_t* cr) {
        draw_heat_map(cr, {0, 0, 900, 480}, gmap);
    });
    save_figure(path("spectrum2d.png"), 640, 580, [&](cairo_t* cr) {
        draw_heat_map(cr, {0, 0, 640, 580}, smap);
    });
    save_figure(path("correlation.png"), 640, 580, [&](cairo_t* cr) {
        draw_heat_map(cr, {0, 0, 640, 580}, cmap);
    });
    write_grey_png(path("image_a.png"), {kImage, kImage, pair.a});
    write_grey_png(path("image_b.png"), {kImage, kImage, pair.b});
    // The overview is laid out on 1200 x 760 and drawn at 80 %: the size a
    // page shows it at anyway.
    constexpr double kOverviewScale = 0.8;
    save_figure(path("overview.png"), static_cast<int>(1200 * kOverviewScale),
                static_cast<int>(760 * kOverviewScale), [&](cairo_t* cr) {
                    cairo_scale(cr, kOverviewScale, kOverviewScale);
                    draw_text(cr, 16, 26, "zadador demo", 17.0, true);
                    draw_text(cr, 160, 26,
                              "tones 440, 1234.5 and 3000 Hz + chirp 200\xe2\x80\x93"
                              "6000 Hz + noise; "
                              "image pair moved by (19, \xe2\x88\x92"
                              "37) pixels",
                              12.0, false, {0.35, 0.35, 0.35});
                    draw_line_plot(cr, {0, 40, 600, 360}, spectrum_plot);
                    draw_heat_map(cr, {600, 40, 600, 360}, gmap);
                    // Grey levels in steps keep the overview small enough to show.
                    bmap.levels = 32;
                    draw_heat_map(cr, {0, 400, 400, 360}, bmap);
                    draw_heat_map(cr, {400, 400, 400, 360}, smap);
                    draw_heat_map(cr, {800, 400, 400, 360}, cmap);
                });

    // ---- Summary ----
    Json j;
    j.begin_object()
        .value("output", o.out)
        .value("sample_rate_hz", sig.rate)
        .value("size", kFrame)
        .value("bin_hz", df)
        .value("mode", board.mode())
        .begin_array("peaks");
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        j.begin_object()
            .value("frequency_hz", peaks[i].bin * df)
            .value("true_hz", sig.tones[std::min(i, sig.tones.size() - 1)].hz)
            .value("rms", band_rms(peaks[i].level, kFrame, energy, board.mode()))
            .end_object();
    }
    j.end_array().begin_array("tones");
    for (const auto& t : sig.tones) {
        j.begin_object().value("hz", t.hz).value("amplitude", t.amplitude).end_object();
    }
    j.end_array().begin_array("bands");
    for (const auto& b : bands) {
        j.begin_object()
            .value("name", b.name)
            .value("lo_hz", b.band.lo_hz)
            .value("hi_hz", b.band.hi_hz)
            .value("level", b.level)
            .value("rms", band_rms(b.level, kFrame, energy, board.mode()))
            .value("filtered_level", b.filtered)
            .end_object();
    }
    j.end_array()
        .begin_object("checks")
        .value("rfft_vs_cfft", checks.rfft_vs_cfft)
        .value("round_trip_1d", checks.round_trip_1d)
        .value("cpower_vs_rpower", checks.cpower_vs_rpower)
        .value("log_vs_power_db", checks.log_vs_power)
        .value("round_trip_2d_shift0", checks.round_trip_2d_shift0)
        .value("round_trip_2d_shift1", checks.round_trip_2d_shift1)
        .value("centred_vs_swapped", checks.centred_vs_swapped)
        .end_object()
        .begin_object("shift")
        .value("true_dy", pair.dy)
        .value("true_dx", pair.dx)
        .value("dy", corr.peak_y)
        .value("dx", corr.peak_x)
        .value("strength", corr.strength)
        .end_object()
        .end_object();
    write_text_file(path("summary.json"), j.str());
    if (o.json) {
        std::cout << j.str();
        return 0;
    }

    std::cout << "zadador demo: results in " << o.out << "/\n";
    std::cout << "  signal    16 kHz, 2 s: tones 440, 1234.5, 3000 Hz; chirp 200-6000 Hz; noise\n";
    std::cout << "  1-D       Rfft vs Cfft " << fmt("%.1e", checks.rfft_vs_cfft)
              << ", Cfft+Ifft round trip " << fmt("%.1e", checks.round_trip_1d)
              << ", C_Power vs R_Power " << fmt("%.1e", checks.cpower_vs_rpower)
              << ", log vs power " << fmt("%.1e", checks.log_vs_power) << " dB\n";
    std::cout << "  peaks     ";
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        std::cout << (i ? ", " : "") << fmt("%.2f", peaks[i].bin * df) << " Hz";
    }
    std::cout << "  (true 440, 1234.5, 3000; bin " << fmt("%.3g", df) << " Hz)\n";
    std::cout << "  bands     ";
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const double rms = band_rms(bands[i].level, kFrame, energy, board.mode());
        std::cout << (i ? (i % 3 == 0 ? "\n            " : ", ") : "") << bands[i].name << " "
                  << fmt("%.1f", rms_to_dbfs(rms)) << " dBFS";
    }
    std::cout << "\n";
    std::cout << "  2-D       " << kImage << "x" << kImage << " round trip "
              << fmt("%.1e", checks.round_trip_2d_shift0) << " (shift 0), "
              << fmt("%.1e", checks.round_trip_2d_shift1) << " (shift 1); centred vs swapped "
              << fmt("%.1e", checks.centred_vs_swapped) << "\n";
    std::cout << "  shift     found (dy, dx) = (" << corr.peak_y << ", " << corr.peak_x
              << "), true (" << pair.dy << ", " << pair.dx << "), strength "
              << fmt("%.3f", corr.strength) << "\n";
    std::cout << "  files     overview.png spectrum.png spectrogram.png spectrum2d.png "
                 "correlation.png\n            image_a.png image_b.png spectrum.csv peaks.csv "
                 "bands.csv summary.json\n";
    return 0;
}

}  // namespace zt
