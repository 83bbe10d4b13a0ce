#include "audio_analysis.h"

#include <zadador/zadador.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>
#include <utility>

#include "errors.h"
#include "spectral.h"

namespace zt {

NextFrame frames_of(const std::vector<float>& samples, std::size_t n, std::size_t hop) {
    auto start = std::make_shared<std::size_t>(0);
    auto first = std::make_shared<bool>(true);
    return [&samples, n, hop, start, first](std::vector<float>& frame) {
        const bool only_padded = samples.size() < n;
        if (only_padded ? !*first : *start + n > samples.size()) {
            return false;
        }
        *first = false;
        frame.assign(n, 0.0f);
        const std::size_t take = std::min(n, samples.size() - *start);
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(*start), take, frame.begin());
        *start += std::max<std::size_t>(hop, 1);
        return true;
    };
}

void load_tables(const std::vector<float>& window, const std::vector<float>& filter) {
    if (window.empty()) {
        call("ZOBAR_EjectWindow", [&] { return ZOBAR_EjectWindow(); });
    } else {
        call("ZOBAR_SetWindow", [&] { return ZOBAR_SetWindow(window.data()); });
    }
    if (!filter.empty()) {
        call("ZOBAR_SetFilter", [&] { return ZOBAR_SetFilter(filter.data()); });
    }
}

FrameSpectra::FrameSpectra(int n) : n_(n), data_(static_cast<std::size_t>(2 * std::max(n, 1))) {
    const char* real = std::getenv("ZADADOR_REAL_PATH");
    force_real_ = real != nullptr && *real != '\0' && std::strcmp(real, "0") != 0;
}

std::vector<float> FrameSpectra::test_frame(int n) {
    constexpr double kPi = 3.14159265358979323846;
    std::vector<float> frame(static_cast<std::size_t>(std::max(n, 0)));
    std::uint32_t state = 0x2545F491u;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const double noise = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
        const double t = static_cast<double>(i) / static_cast<double>(frame.size());
        frame[i] = static_cast<float>(0.1 + 0.6 * std::sin(2.0 * kPi * (3.0 + 40.0 * t) * t * 4.0) +
                                      0.25 * noise);
    }
    return frame;
}

void FrameSpectra::send_real(Op op, const char* name, const float* frame) {
    std::copy_n(frame, n_, data_.begin());
    call(name, [&] { return op(data_.data()); });
}

void FrameSpectra::send_complex(Op op, const char* name, const float* frame) {
    for (int i = 0; i < n_; ++i) {
        data_[2 * static_cast<std::size_t>(i)] = frame[i];
        data_[2 * static_cast<std::size_t>(i) + 1] = 0.0f;
    }
    call(name, [&] { return op(data_.data()); });
}

const float* FrameSpectra::run(Path& path, Op real_op, Op complex_op, const char* real_name,
                               const char* complex_name, std::size_t compared, const float* frame) {
    if (path == Path::undecided) {
        path = Path::real;
        if (!force_real_) {
            // The complex path first: a real path that left the imaginary
            // words it does not send in use would show here. A board that
            // refuses the complex path keeps the real one, whose own
            // refusal is then the error the frame reports.
            const std::vector<float> test = test_frame(n_);
            bool refused = false;
            try {
                send_complex(complex_op, complex_name, test.data());
            } catch (const BoardError&) {
                refused = true;
            }
            if (!refused) {
                const std::vector<float> by_complex(data_.begin(),
                                                    data_.begin() + static_cast<long>(compared));
                send_real(real_op, real_name, test.data());
                if (std::memcmp(by_complex.data(), data_.data(), compared * sizeof(float)) == 0) {
                    path = Path::complex;
                }
            }
        }
    }
    if (path == Path::complex) {
        send_complex(complex_op, complex_name, frame);
    } else {
        send_real(real_op, real_name, frame);
    }
    return data_.data();
}

const float* FrameSpectra::log_power(const float* frame) {
    return run(
        log_power_, [](float* d) { return ZOBAR_R_Logpower(d, 0); },
        [](float* d) { return ZOBAR_C_Logpower(d, 0); }, "ZOBAR_R_Logpower", "ZOBAR_C_Logpower",
        static_cast<std::size_t>(n_ / 2 + 1), frame);
}

const float* FrameSpectra::power(const float* frame) {
    return run(
        power_, [](float* d) { return ZOBAR_R_Power(d, 0); },
        [](float* d) { return ZOBAR_C_Power(d, 0); }, "ZOBAR_R_Power", "ZOBAR_C_Power",
        static_cast<std::size_t>(n_ / 2 + 1), frame);
}

const float* FrameSpectra::spectrum(const float* frame) {
    return run(
        spectrum_, [](float* d) { return ZOBAR_Rfft(d); }, [](float* d) { return ZOBAR_Cfft(d); },
        "ZOBAR_Rfft", "ZOBAR_Cfft", 2 * static_cast<std::size_t>(n_), frame);
}

FrameSpectra::Paths FrameSpectra::complex_paths() const {
    return {log_power_ == Path::complex, power_ == Path::complex, spectrum_ == Path::complex};
}

void add_power(const float* bins, std::vector<double>& power) {
    for (std::size_t k = 0; k < power.size(); ++k) {
        power[k] += bins[k];
    }
}

void add_spectrum_power(const float* spectrum, std::vector<double>& power) {
    for (std::size_t k = 0; k < power.size(); ++k) {
        const double re = spectrum[2 * k], im = spectrum[2 * k + 1];
        power[k] += re * re + im * im;
    }
}

namespace {

// Sums the powers that add_frame(frame, power) adds for every frame, then
// divides them by the number of frames (a file of no frame gives zeros).
template <class AddFrame>
MeanSpectrum mean_of_frames(Board& board, const NextFrame& next, Progress* progress,
                            AddFrame add_frame) {
    MeanSpectrum out;
    out.power.assign(static_cast<std::size_t>(board.size() / 2 + 1), 0.0);
    std::vector<float> frame;
    while (next(frame)) {
        add_frame(frame, out.power);
        ++out.frames;
        if (progress != nullptr) {
            progress->update(out.frames);
        }
    }
    for (double& p : out.power) {
        p /= static_cast<double>(std::max<long long>(out.frames, 1));
    }
    return out;
}

}  // namespace

MeanSpectrum mean_power(Board& board, const NextFrame& next, Progress* progress) {
    FrameSpectra spectra(board.size());
    return mean_of_frames(board, next, progress,
                          [&](const std::vector<float>& frame, std::vector<double>& power) {
                              add_power(spectra.power(frame.data()), power);
                          });
}

MeanSpectrum mean_rfft_power(Board& board, const NextFrame& next, Progress* progress) {
    FrameSpectra spectra(board.size());
    return mean_of_frames(board, next, progress,
                          [&](const std::vector<float>& frame, std::vector<double>& power) {
                              add_spectrum_power(spectra.spectrum(frame.data()), power);
                          });
}

std::vector<std::vector<float>> log_power_frames(Board& board, const NextFrame& next,
                                                 Progress* progress, long long max_frames) {
    const int n = board.size();
    std::vector<std::vector<float>> rows;
    std::vector<float> frame;
    FrameSpectra spectra(n);
    while (static_cast<long long>(rows.size()) < max_frames && next(frame)) {
        const float* levels = spectra.log_power(frame.data());
        rows.emplace_back(levels, levels + n / 2 + 1);
        if (progress != nullptr) {
            progress->update(static_cast<long long>(rows.size()));
        }
    }
    return rows;
}

std::vector<float> magnitude_spectrum(const std::vector<double>& power, int n) {
    std::vector<float> spectrum(static_cast<std::size_t>(2 * n + 4), 0.0f);
    for (std::size_t k = 0; k < power.size() && 2 * k < spectrum.size(); ++k) {
        spectrum[2 * k] = static_cast<float>(std::sqrt(std::max(power[k], 0.0)));
    }
    return spectrum;
}

double overall_level(const std::vector<float>& spectrum) {
    float out = 0.0f;
    call("ZOBAR_OverAll", [&] { return ZOBAR_OverAll(spectrum.data(), &out); });
    return out;
}

double band_level(const std::vector<float>& spectrum, int from, int to) {
    float out = 0.0f;
    call("ZOBAR_POverAll(" + std::to_string(from) + ", " + std::to_string(to) + ")",
         [&] { return ZOBAR_POverAll(spectrum.data(), &out, from, to); });
    return out;
}

double counted_once(const std::vector<double>& power, double level, int from, int to) {
    if (power.empty()) {
        return level;
    }
    const int half = static_cast<int>(power.size()) - 1;
    double edges = 0.0;
    if (from <= 0 && 0 <= to) {
        edges += power.front();
    }
    if (half > 0 && from <= half && half <= to) {
        edges += power.back();
    }
    return std::sqrt(std::max(level * level - edges / 2.0, 0.0));
}

namespace {

struct Candidate {
    int k = 0;
    double position = 0.0, dbfs = 0.0, prominence = 0.0;
};

// How the window shows a tone: where it lies and at what level, from the
// bins of its main lobe.
class ToneMeasure {
  public:
    ToneMeasure(const std::vector<double>& window, int lobe, int mode)
        : n_(static_cast<int>(window.size())),
          half_(n_ / 2),
          lobe_(lobe),
          mode_(mode),
          shape_(window) {
        for (double w : window) {
            sum_ += w;
            energy_ += w * w;
        }
    }

    const WindowShape& shape() const { return shape_; }
    int lobe() const { return lobe_; }

    // The bins within the main lobe of a tone at position, inside 0..n/2.
    BinRange lobe_bins(double position) const {
        BinRange r;
        r.from = std::max(0, static_cast<int>(std::ceil(position - lobe_ + 1e-9)));
        r.to = std::min(half_, static_cast<int>(std::floor(position + lobe_ - 1e-9)));
        return r;
    }

    // A peak whose lobe reaches 0 Hz or Nyquist, where the tone's mirror
    // image overlaps it and the parabola through three bins is pulled off.
    bool near_edge(int k) const { return k <= lobe_ || k >= half_ - lobe_; }

    // The position of the tone that peaks at bin k: the parabola's vertex,
    // or near an edge the position whose mirrored lobe (tone_power) fits
    // the powers of the bins in the lobe best, by least squares.
    double position(const std::vector<double>& power, int k) const {
        if (!near_edge(k)) {
            return k + log_parabola(power[static_cast<std::size_t>(k - 1)],
                                    power[static_cast<std::size_t>(k)],
                                    power[static_cast<std::size_t>(k + 1)]);
        }
        const double lo = std::max(0.0, k - 1.0), hi = std::min<double>(half_, k + 1.0);
        const BinRange bins{std::max(0, k - lobe_), std::min(half_, k + lobe_)};
        const auto misfit = [&](double p) { return fit_error(power, bins, p); };
        // A coarse scan finds the valley, a golden-section search its floor.
        constexpr int kSteps = 80;
        double best = lo, best_error = misfit(lo);
        for (int i = 1; i <= kSteps; ++i) {
            const double p = lo + (hi - lo) * i / kSteps;
            if (const double e = misfit(p); e < best_error) {
                best = p;
                best_error = e;
            }
        }
        const double step = (hi - lo) / kSteps;
        double a = std::max(lo, best - step), b = std::min(hi, best + step);
        constexpr double kGolden = 0.6180339887498949;
        for (int i = 0; i < 40; ++i) {
            const double c = b - kGolden * (b - a), d = a + kGolden * (b - a);
            if (misfit(c) < misfit(d)) {
                b = d;
            } else {
                a = c;
            }
        }
        return 0.5 * (a + b);
    }

    // The one-sided level (sqrt of summed |X[k]|^2 as ZOBAR_POverAll gives
    // it) and dBFS of a tone at position whose bins hold total power: total
    // divided by the share of the tone's energy the window puts into them,
    // their tone_power over Parseval's n * sum w^2 for all bins.
    std::pair<double, double> level(double position, BinRange bins, double total) const {
        double held = 0.0;
        for (int k = bins.from; k <= bins.to; ++k) {
            held += shape_.tone_power(k, position, n_);
        }
        const double fraction = held * sum_ * sum_ / (static_cast<double>(n_) * energy_);
        const double level = fraction > 0.0 ? std::sqrt(total / fraction) : 0.0;
        return {level, rms_to_dbfs(band_rms(level, n_, energy_, mode_))};
    }

  private:
    // Squared misfit of the bins' powers to the best-scaled tone_power of a
    // tone at position p.
    double fit_error(const std::vector<double>& power, BinRange bins, double p) const {
        double pm = 0.0, mm = 0.0, pp = 0.0;
        for (int k = bins.from; k <= bins.to; ++k) {
            const double m = shape_.tone_power(k, p, n_);
            const double v = power[static_cast<std::size_t>(k)];
            pm += v * m;
            mm += m * m;
            pp += v * v;
        }
        return mm > 0.0 ? pp - pm * pm / mm : pp;
    }

    int n_, half_, lobe_, mode_;
    WindowShape shape_;
    double sum_ = 0.0, energy_ = 0.0;
};

// The local maxima (the ends included) that are tones of their own,
// strongest first, with their position, level and prominence. A maximum no
// higher than a stronger tone's leakage at that distance (its sidelobes,
// plus 6 dB for two tones adding up) is that tone's sidelobe.
std::vector<Candidate> tone_candidates(const std::vector<double>& power, const ToneMeasure& m,
                                       const PeakSearch& search) {
    constexpr double kLeakageMargin = 6.0;
    std::vector<double> db(power.size());
    std::transform(power.begin(), power.end(), db.begin(), power_to_db);
    std::vector<int> maxima = spectrum_maxima(db);
    std::stable_sort(maxima.begin(), maxima.end(), [&](int a, int b) { return db[a] > db[b]; });
    struct Tone {
        double position, top_db;
    };
    std::vector<Tone> tones;
    std::vector<Candidate> found;
    for (const int k : maxima) {
        const double position = m.position(power, k);
        const bool sidelobe = std::any_of(tones.begin(), tones.end(), [&](const Tone& t) {
            return db[k] <= t.top_db + m.shape().leakage_db(position - t.position) + kLeakageMargin;
        });
        if (sidelobe) {
            continue;
        }
        tones.push_back({position, db[k] - m.shape().response_db(position - k)});
        const double prom = std::min(prominence(db, k, m.lobe()), kProminenceCeiling);
        if (prom < search.prominence_db) {
            continue;
        }
        const BinRange bins = m.lobe_bins(position);
        double total = 0.0;
        for (int j = bins.from; j <= bins.to; ++j) {
            total += power[static_cast<std::size_t>(j)];
        }
        const double dbfs = m.level(position, bins, total).second;
        if (dbfs >= search.threshold_dbfs) {
            found.push_back({k, position, dbfs, prom});
        }
    }
    return found;
}

// The strongest candidates, at most search.count, none within
// min_distance_bins of a stronger one.
std::vector<Candidate> strongest(std::vector<Candidate> found, const PeakSearch& search) {
    std::stable_sort(found.begin(), found.end(),
                     [](const Candidate& a, const Candidate& b) { return a.dbfs > b.dbfs; });
    std::vector<Candidate> kept;
    for (const auto& c : found) {
        if (static_cast<int>(kept.size()) >= search.count) {
            break;
        }
        const bool near = std::any_of(kept.begin(), kept.end(), [&](const Candidate& s) {
            return std::fabs(s.position - c.position) < search.min_distance_bins;
        });
        if (!near) {
            kept.push_back(c);
        }
    }
    return kept;
}

// The board's peak scan of the three bins around k (the vertex of the
// parabola through their log powers), as a fractional bin.
double board_peak_scan(const std::vector<float>& full, int k, double fallback) {
    std::vector<float> three(full.size(), 0.0f);
    for (int j = k - 1; j <= k + 1; ++j) {
        three[2 * static_cast<std::size_t>(j)] = full[2 * static_cast<std::size_t>(j)];
    }
    float bin = 0.0f;
    call("ZOBAR_PeakScan", [&] { return ZOBAR_PeakScan(three.data(), &bin); });
    return std::isfinite(bin) ? bin : fallback;
}

}  // namespace

std::vector<Peak> find_peaks(const std::vector<double>& power, const std::vector<double>& window,
                             int lobe, int mode, const PeakSearch& search) {
    const int n = static_cast<int>(window.size());
    if (static_cast<int>(power.size()) != n / 2 + 1 || n < 4) {
        return {};
    }
    const ToneMeasure m(window, lobe, mode);
    const std::vector<Candidate> kept = strongest(tone_candidates(power, m, search), search);
    // The reported numbers come from the board: the peak scan of the
    // peak's three bins (away from the edges, where the mirrored fit
    // stands), and the level over its lobe.
    const std::vector<float> full = magnitude_spectrum(power, n);
    std::vector<Peak> peaks;
    for (const auto& c : kept) {
        Peak p;
        p.bin = m.near_edge(c.k) ? c.position : board_peak_scan(full, c.k, c.position);
        const BinRange bins = m.lobe_bins(p.bin);
        const double level = band_level(full, bins.from, bins.to);
        std::tie(p.level, p.dbfs) = m.level(p.bin, bins, level * level);
        p.prominence_db = c.prominence;
        peaks.push_back(p);
    }
    return peaks;
}

}  // namespace zt
