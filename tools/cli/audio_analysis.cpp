#include "audio_analysis.h"

#include <zadador/zadador.h>

#include <algorithm>
#include <cmath>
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
    std::vector<float> data(static_cast<std::size_t>(2 * board.size()));
    return mean_of_frames(board, next, progress,
                          [&](const std::vector<float>& frame, std::vector<double>& power) {
                              std::copy(frame.begin(), frame.end(), data.begin());
                              call("ZOBAR_R_Power", [&] { return ZOBAR_R_Power(data.data(), 0); });
                              for (std::size_t k = 0; k < power.size(); ++k) {
                                  power[k] += data[k];
                              }
                          });
}

MeanSpectrum mean_rfft_power(Board& board, const NextFrame& next, Progress* progress) {
    std::vector<float> data(static_cast<std::size_t>(2 * board.size()));
    return mean_of_frames(board, next, progress,
                          [&](const std::vector<float>& frame, std::vector<double>& power) {
                              std::fill(data.begin(), data.end(), 0.0f);
                              std::copy(frame.begin(), frame.end(), data.begin());
                              call("ZOBAR_Rfft", [&] { return ZOBAR_Rfft(data.data()); });
                              for (std::size_t k = 0; k < power.size(); ++k) {
                                  const double re = data[2 * k], im = data[2 * k + 1];
                                  power[k] += re * re + im * im;
                              }
                          });
}

std::vector<std::vector<float>> log_power_frames(Board& board, const NextFrame& next,
                                                 Progress* progress, long long max_frames) {
    const int n = board.size();
    std::vector<std::vector<float>> rows;
    std::vector<float> frame;
    std::vector<float> data(static_cast<std::size_t>(2 * n));
    while (static_cast<long long>(rows.size()) < max_frames && next(frame)) {
        std::copy(frame.begin(), frame.end(), data.begin());
        call("ZOBAR_R_Logpower", [&] { return ZOBAR_R_Logpower(data.data(), 0); });
        rows.emplace_back(data.begin(), data.begin() + n / 2 + 1);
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

namespace {

struct Candidate {
    int k = 0;
    double position = 0.0, total = 0.0, dbfs = 0.0, prominence = 0.0;
};

BinRange lobe_bins(double position, int lobe, int half) {
    BinRange r;
    r.from = std::max(0, static_cast<int>(std::ceil(position - lobe + 1e-9)));
    r.to = std::min(half, static_cast<int>(std::floor(position + lobe - 1e-9)));
    return r;
}

}  // namespace

std::vector<Peak> find_peaks(const std::vector<double>& power, const std::vector<double>& window,
                             int lobe, int mode, const PeakSearch& search) {
    const int n = static_cast<int>(window.size());
    const int half = n / 2;
    if (static_cast<int>(power.size()) != half + 1 || n < 4) {
        return {};
    }
    double sum = 0.0, energy = 0.0;
    for (double w : window) {
        sum += w;
        energy += w * w;
    }
    std::vector<double> db(power.size());
    std::transform(power.begin(), power.end(), db.begin(), power_to_db);
    const WindowShape shape(window);
    const auto measure = [&](double position, BinRange bins, double total) {
        // The share of a tone's energy in the bins: their |W(k - position)|^2
        // over Parseval's n * sum w^2 for all bins.
        double held = 0.0;
        for (int k = bins.from; k <= bins.to; ++k) {
            held += std::pow(10.0, shape.response_db(k - position) / 10.0);
        }
        const double fraction = held * sum * sum / (static_cast<double>(n) * energy);
        const double level = fraction > 0.0 ? std::sqrt(total / fraction) : 0.0;
        return std::pair{level, rms_to_dbfs(band_rms(level, n, energy, mode))};
    };
    // A local maximum no higher than a stronger peak's leakage at that
    // distance (its sidelobes, plus 6 dB for two tones adding up) is that
    // peak's sidelobe, not a tone of its own.
    constexpr double kLeakageMargin = 6.0;
    std::vector<int> maxima = local_maxima(db);
    std::stable_sort(maxima.begin(), maxima.end(), [&](int a, int b) { return db[a] > db[b]; });
    struct Tone {
        double position, top_db;
    };
    std::vector<Tone> tones;
    std::vector<Candidate> found;
    for (const int k : maxima) {
        const double position = k + log_parabola(power[k - 1], power[k], power[k + 1]);
        const bool sidelobe = std::any_of(tones.begin(), tones.end(), [&](const Tone& t) {
            return db[k] <= t.top_db + shape.leakage_db(position - t.position) + kLeakageMargin;
        });
        if (sidelobe) {
            continue;
        }
        tones.push_back({position, db[k] - shape.response_db(position - k)});
        const double prom = prominence(db, k);
        if (prom < search.prominence_db) {
            continue;
        }
        Candidate c;
        c.k = k;
        c.prominence = prom;
        c.position = position;
        const BinRange bins = lobe_bins(c.position, lobe, half);
        for (int j = bins.from; j <= bins.to; ++j) {
            c.total += power[static_cast<std::size_t>(j)];
        }
        c.dbfs = measure(c.position, bins, c.total).second;
        if (c.dbfs >= search.threshold_dbfs) {
            found.push_back(c);
        }
    }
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

    // The reported numbers come from the board: the peak scan of the
    // peak's three bins, and the level over its lobe.
    const std::vector<float> full = magnitude_spectrum(power, n);
    std::vector<float> three(full.size(), 0.0f);
    std::vector<Peak> peaks;
    for (const auto& c : kept) {
        for (int j = c.k - 1; j <= c.k + 1; ++j) {
            three[2 * static_cast<std::size_t>(j)] = full[2 * static_cast<std::size_t>(j)];
        }
        float bin = 0.0f;
        call("ZOBAR_PeakScan", [&] { return ZOBAR_PeakScan(three.data(), &bin); });
        for (int j = c.k - 1; j <= c.k + 1; ++j) {
            three[2 * static_cast<std::size_t>(j)] = 0.0f;
        }
        Peak p;
        p.bin = std::isfinite(bin) ? bin : c.position;
        const BinRange bins = lobe_bins(p.bin, lobe, half);
        const double level = band_level(full, bins.from, bins.to);
        std::tie(p.level, p.dbfs) = measure(p.bin, bins, level * level);
        p.prominence_db = c.prominence;
        peaks.push_back(p);
    }
    return peaks;
}

}  // namespace zt
