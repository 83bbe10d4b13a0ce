#include "analysis.h"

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
        check(ZOBAR_EjectWindow(), "ZOBAR_EjectWindow");
    } else {
        check(ZOBAR_SetWindow(window.data()), "ZOBAR_SetWindow");
    }
    if (!filter.empty()) {
        check(ZOBAR_SetFilter(filter.data()), "ZOBAR_SetFilter");
    }
}

namespace {

// Divides the summed powers by the number of frames (a file of no frame
// gives zeros).
MeanSpectrum averaged(MeanSpectrum sum) {
    for (double& p : sum.power) {
        p /= static_cast<double>(std::max<long long>(sum.frames, 1));
    }
    return sum;
}

}  // namespace

MeanSpectrum mean_power(Board& board, const NextFrame& next, Progress* progress) {
    const int n = board.size();
    MeanSpectrum out;
    out.power.assign(static_cast<std::size_t>(n / 2 + 1), 0.0);
    std::vector<float> frame;
    std::vector<float> data(static_cast<std::size_t>(2 * n));
    while (next(frame)) {
        std::copy(frame.begin(), frame.end(), data.begin());
        check(ZOBAR_R_Power(data.data(), 0), "ZOBAR_R_Power");
        for (std::size_t k = 0; k < out.power.size(); ++k) {
            out.power[k] += data[k];
        }
        ++out.frames;
        if (progress != nullptr) {
            progress->update(out.frames);
        }
    }
    return averaged(std::move(out));
}

MeanSpectrum mean_rfft_power(Board& board, const NextFrame& next, Progress* progress) {
    const int n = board.size();
    MeanSpectrum out;
    out.power.assign(static_cast<std::size_t>(n / 2 + 1), 0.0);
    std::vector<float> frame;
    std::vector<float> data(static_cast<std::size_t>(2 * n));
    while (next(frame)) {
        std::fill(data.begin(), data.end(), 0.0f);
        std::copy(frame.begin(), frame.end(), data.begin());
        check(ZOBAR_Rfft(data.data()), "ZOBAR_Rfft");
        for (std::size_t k = 0; k < out.power.size(); ++k) {
            const double re = data[2 * k], im = data[2 * k + 1];
            out.power[k] += re * re + im * im;
        }
        ++out.frames;
        if (progress != nullptr) {
            progress->update(out.frames);
        }
    }
    return averaged(std::move(out));
}

std::vector<std::vector<float>> log_power_frames(Board& board, const NextFrame& next,
                                                 Progress* progress, long long max_frames) {
    const int n = board.size();
    std::vector<std::vector<float>> rows;
    std::vector<float> frame;
    std::vector<float> data(static_cast<std::size_t>(2 * n));
    while (static_cast<long long>(rows.size()) < max_frames && next(frame)) {
        std::copy(frame.begin(), frame.end(), data.begin());
        check(ZOBAR_R_Logpower(data.data(), 0), "ZOBAR_R_Logpower");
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
    check(ZOBAR_OverAll(spectrum.data(), &out), "ZOBAR_OverAll");
    return out;
}

double band_level(const std::vector<float>& spectrum, int from, int to) {
    float out = 0.0f;
    check(ZOBAR_POverAll(spectrum.data(), &out, from, to),
          "ZOBAR_POverAll(" + std::to_string(from) + ", " + std::to_string(to) + ")");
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
    const auto measure = [&](double position, BinRange bins, double total) {
        const double fraction = lobe_fraction(window, position, bins.from, bins.to);
        const double level = fraction > 0.0 ? std::sqrt(total / fraction) : 0.0;
        return std::pair{level, rms_to_dbfs(band_rms(level, n, energy, mode))};
    };
    std::vector<Candidate> found;
    for (const int k : local_maxima(db)) {
        const double prom = prominence(db, k);
        if (prom < search.prominence_db) {
            continue;
        }
        Candidate c;
        c.k = k;
        c.prominence = prom;
        c.position = k + log_parabola(power[k - 1], power[k], power[k + 1]);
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
        check(ZOBAR_PeakScan(three.data(), &bin), "ZOBAR_PeakScan");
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

namespace {

double parabola(double a, double b, double c) {
    const double den = a - 2.0 * b + c;
    return den != 0.0 && std::isfinite(den) ? std::clamp(0.5 * (a - c) / den, -0.5, 0.5) : 0.0;
}

}  // namespace

std::vector<int> overlap_1d(int n, int a, int b) {
    std::vector<int> count(static_cast<std::size_t>(n), 0);
    a = std::clamp(a, 0, n);
    b = std::clamp(b, 0, n);
    for (int s = 0; s < n; ++s) {
        for (int x = 0; x < a; ++x) {
            count[static_cast<std::size_t>(s)] += (x + s) % n < b ? 1 : 0;
        }
    }
    return count;
}

Correlation cross_correlate(Board& board, const std::vector<float>& a, const std::vector<float>& b,
                            int n, Extent content_a, Extent content_b, bool phase) {
    board.size(n);
    const auto m = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    std::vector<float> fa(2 * m, 0.0f), fb(2 * m, 0.0f);
    double mean_a = 0.0, mean_b = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        mean_a += a[i];
        mean_b += b[i];
    }
    mean_a /= static_cast<double>(m);
    mean_b /= static_cast<double>(m);
    double energy_a = 0.0, energy_b = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        fa[i] = static_cast<float>(a[i] - mean_a);
        fb[i] = static_cast<float>(b[i] - mean_b);
        energy_a += static_cast<double>(fa[i]) * fa[i];
        energy_b += static_cast<double>(fb[i]) * fb[i];
    }
    check(ZOBAR_2D_Rfft(fa.data(), 0), "ZOBAR_2D_Rfft");
    check(ZOBAR_2D_Rfft(fb.data(), 0), "ZOBAR_2D_Rfft");
    if (phase) {
        for (auto* f : {&fa, &fb}) {
            double top = 0.0;
            for (std::size_t i = 0; i < m; ++i) {
                top = std::max(top, std::hypot(static_cast<double>((*f)[2 * i]), (*f)[2 * i + 1]));
            }
            // Bins far below the strongest carry no usable phase.
            const double floor = top * 1e-6 + 1e-30;
            for (std::size_t i = 0; i < m; ++i) {
                const double mag = std::hypot(static_cast<double>((*f)[2 * i]), (*f)[2 * i + 1]);
                const double scale = mag > floor ? 1.0 / mag : 0.0;
                (*f)[2 * i] = static_cast<float>((*f)[2 * i] * scale);
                (*f)[2 * i + 1] = static_cast<float>((*f)[2 * i + 1] * scale);
            }
        }
    }
    check(ZOBAR_2D_Cross_corr(fa.data(), fb.data()), "ZOBAR_2D_Cross_corr");

    const std::vector<int> ox = overlap_1d(n, content_a.width, content_b.width);
    const std::vector<int> oy = overlap_1d(n, content_a.height, content_b.height);
    const double area = static_cast<double>(std::clamp(content_a.width, 1, n)) *
                        static_cast<double>(std::clamp(content_a.height, 1, n));
    Correlation out;
    out.n = n;
    out.surface.resize(m);
    std::size_t best = 0;
    for (std::size_t i = 0; i < m; ++i) {
        const double overlap = static_cast<double>(oy[i / static_cast<std::size_t>(n)]) *
                               ox[i % static_cast<std::size_t>(n)];
        if (phase) {
            out.surface[i] = overlap >= area / 2 ? fb[2 * i] : 0.0f;
        } else {
            out.surface[i] =
                overlap >= area / 2 ? static_cast<float>(fb[2 * i] * (area / overlap)) : 0.0f;
        }
        if (out.surface[i] > out.surface[best]) {
            best = i;
        }
    }
    const int py = static_cast<int>(best / static_cast<std::size_t>(n));
    const int px = static_cast<int>(best % static_cast<std::size_t>(n));
    const auto at = [&](int y, int x) {
        return static_cast<double>(out.surface[static_cast<std::size_t>((y + n) % n) * n +
                                               static_cast<std::size_t>((x + n) % n)]);
    };
    out.peak_y = signed_lag(py, n);
    out.peak_x = signed_lag(px, n);
    const double c = at(py, px);
    out.sub_y = out.peak_y + (n > 2 ? parabola(at(py - 1, px), c, at(py + 1, px)) : 0.0);
    out.sub_x = out.peak_x + (n > 2 ? parabola(at(py, px - 1), c, at(py, px + 1)) : 0.0);
    if (phase) {
        // Unit spectra: mode 1 scales the inverse by 1/(n*n), so a perfect
        // translation peaks at 1; mode 2 leaves the sum, n*n at most.
        out.strength = board.mode() == 2 ? c / static_cast<double>(m) : c;
    } else {
        // Mode 1 gives the plain sum of products; mode 2's scaled forward
        // transforms leave it divided by n*n.
        const double sum = board.mode() == 2 ? c * static_cast<double>(m) : c;
        const double norm = std::sqrt(energy_a * energy_b);
        out.strength = norm > 0.0 ? sum / norm : 0.0;
    }
    return out;
}

}  // namespace zt
