/*
 * Turns samples and images into spectra, tone lists and correlation peaks, with the transforms and
 * level measurements done by ZOBAR calls that go through call(). A frame source made by frames_of
 * feeds the averaging and log-power functions, which pull frames until it returns false and read
 * n/2 + 1 bins from the board's buffer for each one. find_peaks works on such a mean power: it
 * picks candidates in plain code, then has the board measure the ones it keeps. The two
 * correlation functions set the board's size themselves, and they undo the scaling that depends on
 * board.mode(); the spectrum functions use the size already set.
 */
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

// Returns a callable that fills one frame per call and returns false at the end. It keeps a
// reference to samples, so the vector must outlive it and must not change meanwhile. The position
// sits behind shared pointers, so copies of the callable advance together, and the lambda can
// change it without being mutable.
NextFrame frames_of(const std::vector<float>& samples, std::size_t n, std::size_t hop) {
    auto start = std::make_shared<std::size_t>(0);
    auto first = std::make_shared<bool>(true);
    return [&samples, n, hop, start, first](std::vector<float>& frame) {
        const bool only_padded = samples.size() < n;
        // Input shorter than n gives exactly one zero-padded frame, even when it is empty.
        // Otherwise only full frames count and the tail is dropped: 10 samples with n = 4 and hop
        // = 3 give starts 0, 3 and 6, while 9 + 4 > 10 ends the run.
        if (only_padded ? !*first : *start + n > samples.size()) {
            return false;
        }
        *first = false;
        frame.assign(n, 0.0f);
        // Less than n only for the single padded frame; the zeros from assign() fill the rest.
        const std::size_t take = std::min(n, samples.size() - *start);
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(*start), take, frame.begin());
        *start += std::max<std::size_t>(hop, 1);
        return true;
    };
}

// Only pointers reach the board, with no lengths, so the caller must size both tables for the
// current board size. The two empty cases differ: an empty window ejects the loaded one, while an
// empty filter makes no call at all.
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
    // One power per bin from 0 to n/2, with both ends included; the callbacks take their loop
    // limit from this size.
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
        // The sum is kept in double over all frames and divided once at the end; the lower limit
        // of 1 avoids 0/0 when no frame came.
        p /= static_cast<double>(std::max<long long>(out.frames, 1));
    }
    return out;
}

}  // namespace

// Averages the powers the board computes itself. The call works in place: the frame goes in at the
// front of data and the powers come out there, one float per bin. A frame must not be longer than
// the 2 * size floats of the buffer.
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

// Gets the same kind of mean from the complex transform, squaring the real and imaginary parts
// here instead of asking the board for powers.
MeanSpectrum mean_rfft_power(Board& board, const NextFrame& next, Progress* progress) {
    std::vector<float> data(static_cast<std::size_t>(2 * board.size()));
    return mean_of_frames(board, next, progress,
                          [&](const std::vector<float>& frame, std::vector<double>& power) {
                              // The transform overwrites data with its result, and a frame fills
                              // only part of the buffer, so the remains of the previous frame have
                              // to be cleared first.
                              std::fill(data.begin(), data.end(), 0.0f);
                              std::copy(frame.begin(), frame.end(), data.begin());
                              call("ZOBAR_Rfft", [&] { return ZOBAR_Rfft(data.data()); });
                              for (std::size_t k = 0; k < power.size(); ++k) {
                                  const double re = data[2 * k], im = data[2 * k + 1];
                                  power[k] += re * re + im * im;
                              }
                          });
}

// Collects one row of n/2 + 1 log powers per frame, without averaging. At most max_frames rows are
// held, which bounds the memory for long input.
std::vector<std::vector<float>> log_power_frames(Board& board, const NextFrame& next,
                                                 Progress* progress, long long max_frames) {
    const int n = board.size();
    std::vector<std::vector<float>> rows;
    std::vector<float> frame;
    std::vector<float> data(static_cast<std::size_t>(2 * n));
    // The limit is tested before next(), so no frame is taken from the source once enough rows
    // exist.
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

// Packs powers into the interleaved complex layout the level and peak calls read: the magnitude as
// the real part, 0 as the imaginary part. A power of 9 in bin 3 becomes spectrum[6] = 3. Negative
// powers count as 0, so the root stays defined.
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

// A tone under consideration: k is the bin of the local maximum, position its interpolated place
// in fractional bins, and total the sum of powers over its lobe.
struct Candidate {
    int k = 0;
    double position = 0.0, total = 0.0, dbfs = 0.0, prominence = 0.0;
};

// Gives the bins strictly less than lobe away from position, cut to 0..half. The 1e-9 keeps out
// bins exactly on the edge: position 10 with lobe 2 gives 9..11, and position 10.3 gives 9..12.
BinRange lobe_bins(double position, int lobe, int half) {
    BinRange r;
    r.from = std::max(0, static_cast<int>(std::ceil(position - lobe + 1e-9)));
    r.to = std::min(half, static_cast<int>(std::floor(position + lobe - 1e-9)));
    return r;
}

}  // namespace

// Finds tones in three passes: local maxima are screened from the strongest down, the survivors
// are thinned by level and distance, and the board then measures those kept. The window must be
// the one the powers were taken with, since leakage and level corrections come from it. A power
// vector that is not n/2 + 1 long, or n below 4, gives an empty list.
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
    // Scales the power found in some bins up to the whole tone, so the level does not depend on
    // where the tone falls between bins. For a periodic Hann window sum * sum / (n * energy) is
    // 2/3; a tone centred on a bin has relative powers 1/4, 1 and 1/4 in its three bins, so held
    // is 1.5 and the fraction 1. An empty range gives level 0.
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
    // The sidelobe test below compares a maximum only with tones already accepted, so stronger
    // ones must come first.
    std::stable_sort(maxima.begin(), maxima.end(), [&](int a, int b) { return db[a] > db[b]; });
    struct Tone {
        double position, top_db;
    };
    std::vector<Tone> tones;
    std::vector<Candidate> found;
    for (const int k : maxima) {
        // Reads both neighbours of k, so it relies on local_maxima returning no end bins.
        const double position = k + log_parabola(power[k - 1], power[k], power[k + 1]);
        const bool sidelobe = std::any_of(tones.begin(), tones.end(), [&](const Tone& t) {
            // With a tone top at -20 dB and leakage of -31 dB at this distance, maxima up to -45
            // dB are dropped.
            return db[k] <= t.top_db + shape.leakage_db(position - t.position) + kLeakageMargin;
        });
        if (sidelobe) {
            continue;
        }
        // Adds back what the tone loses by lying between bins, giving its true top. It is stored
        // before the prominence and threshold tests, so a tone that fails those still masks its
        // own sidelobes.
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
        // The threshold applies to the level of the whole lobe, not to the height of the single
        // bin.
        c.dbfs = measure(c.position, bins, c.total).second;
        if (c.dbfs >= search.threshold_dbfs) {
            found.push_back(c);
        }
    }
    // Lobe levels can rank differently from the bin heights used for the first sort, so the order
    // is made anew before the loudest are chosen.
    std::stable_sort(found.begin(), found.end(),
                     [](const Candidate& a, const Candidate& b) { return a.dbfs > b.dbfs; });
    std::vector<Candidate> kept;
    for (const auto& c : found) {
        if (static_cast<int>(kept.size()) >= search.count) {
            break;
        }
        const bool near = std::any_of(kept.begin(), kept.end(), [&](const Candidate& s) {
            // Of two candidates too close together the louder wins, as it was kept first. A
            // distance of exactly min_distance_bins is allowed.
            return std::fabs(s.position - c.position) < search.min_distance_bins;
        });
        if (!near) {
            kept.push_back(c);
        }
    }

    // The reported numbers come from the board: the peak scan of the
    // peak's three bins, and the level over its lobe.
    const std::vector<float> full = magnitude_spectrum(power, n);
    // Holds only the current peak's three bins, so the scan cannot settle on a louder peak
    // elsewhere. The bins are zeroed again after each scan because the buffer is reused.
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
        // Falls back to the interpolated position when the scan gives no finite bin, as the lobe
        // limits are computed from this value.
        p.bin = std::isfinite(bin) ? bin : c.position;
        const BinRange bins = lobe_bins(p.bin, lobe, half);
        const double level = band_level(full, bins.from, bins.to);
        // measure takes a sum of powers, so the board's level is squared first.
        std::tie(p.level, p.dbfs) = measure(p.bin, bins, level * level);
        p.prominence_db = c.prominence;
        peaks.push_back(p);
    }
    return peaks;
}

namespace {

// Offset of the vertex of the parabola through three equally spaced values, limited to half a
// step. For 1, 4, 3 the denominator is -4 and the offset 0.5 * (1 - 3) / -4 = 0.25. Points on a
// straight line, or values that are not finite, give 0.
double parabola(double a, double b, double c) {
    const double den = a - 2.0 * b + c;
    return den != 0.0 && std::isfinite(den) ? std::clamp(0.5 * (a - c) / den, -0.5, 0.5) : 0.0;
}

}  // namespace

// For each circular shift s, counts the positions x below a for which x + s, wrapped at n, falls
// below b. With n = 8 and a = b = 4, shift 0 gives 4, shifts 1 and 7 give 3, and shift 4 gives 0.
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

namespace {

// Divides each bin by its magnitude; bins far below the strongest carry no
// usable phase and become 0.
void whiten(std::vector<float>& f, std::size_t m) {
    // Float components squared in double cannot overflow, so the plain root
    // serves where hypot's care about overflow would only cost time.
    const auto magnitude = [&f](std::size_t i) {
        const double re = f[2 * i], im = f[2 * i + 1];
        return std::sqrt(re * re + im * im);
    };
    double top = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        top = std::max(top, magnitude(i));
    }
    // The tiny constant keeps the floor above zero, so an all-zero spectrum stays zero instead of
    // dividing by 0.
    const double floor = top * 1e-6 + 1e-30;
    for (std::size_t i = 0; i < m; ++i) {
        const double mag = magnitude(i);
        const double scale = mag > floor ? 1.0 / mag : 0.0;
        f[2 * i] = static_cast<float>(f[2 * i] * scale);
        f[2 * i + 1] = static_cast<float>(f[2 * i + 1] * scale);
    }
}

double mean_of(const std::vector<float>& v) {
    double sum = 0.0;
    for (float x : v) {
        sum += x;
    }
    return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

}  // namespace

// Correlation coefficient of the raw pixels where b, with its corner at (x, y) of a, overlaps a.
// Offsets may be negative or run past the edge; only the shared part counts, so with heights 10
// and 4 an offset y = 8 uses rows 0 and 1 of b. No overlap gives 0.
double pearson_at(const GreyImage& a, const GreyImage& b, int y, int x) {
    const int by0 = std::max(0, -y), by1 = std::min(b.height, a.height - y);
    const int bx0 = std::max(0, -x), bx1 = std::min(b.width, a.width - x);
    if (by0 >= by1 || bx0 >= bx1) {
        return 0.0;
    }
    double sa = 0.0, sb = 0.0, saa = 0.0, sbb = 0.0, sab = 0.0;
    for (int by = by0; by < by1; ++by) {
        for (int bx = bx0; bx < bx1; ++bx) {
            const double va = a.at(bx + x, by + y), vb = b.at(bx, by);
            sa += va;
            sb += vb;
            saa += va * va;
            sbb += vb * vb;
            sab += va * vb;
        }
    }
    const double count = static_cast<double>(by1 - by0) * (bx1 - bx0);
    const double cov = sab - sa * sb / count;
    const double var = (saa - sa * sa / count) * (sbb - sb * sb / count);
    // var is the product of both sums of squared deviations, so a flat area on either side gives
    // 0. The clamp takes off rounding beyond 1.
    return var > 1e-18 ? std::clamp(cov / std::sqrt(var), -1.0, 1.0) : 0.0;
}

// Finds where b lies inside a. b must fit within a, and n must be at least a's width and height;
// then no offset examined wraps around the padded field. The board stays at size n afterwards.
PatchMatch find_patch(Board& board, const GreyImage& a, const GreyImage& b, int n, bool phase) {
    board.size(n);
    const auto un = static_cast<std::size_t>(n);
    const std::size_t m = un * un;
    std::vector<float> fa(2 * m, 0.0f), fb(2 * m, 0.0f);
    const double mean_a = mean_of(a.pixels), mean_b = mean_of(b.pixels);
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            // The mean is removed before padding, so the zeros around the image match its average
            // and its border makes no artificial step in brightness.
            fa[static_cast<std::size_t>(y) * un + x] = static_cast<float>(a.at(x, y) - mean_a);
        }
    }
    double energy_b = 0.0;
    for (int y = 0; y < b.height; ++y) {
        for (int x = 0; x < b.width; ++x) {
            const double v = b.at(x, y) - mean_b;
            fb[static_cast<std::size_t>(y) * un + x] = static_cast<float>(v);
            energy_b += v * v;
        }
    }
    call("ZOBAR_2D_Rfft", [&] { return ZOBAR_2D_Rfft(fa.data(), 0); });
    call("ZOBAR_2D_Rfft", [&] { return ZOBAR_2D_Rfft(fb.data(), 0); });
    if (phase) {
        whiten(fa, m);
        whiten(fb, m);
    }
    // Combines the two spectra in place; the correlation is then read from the real parts of fb.
    call("ZOBAR_2D_Cross_corr", [&] { return ZOBAR_2D_Cross_corr(fa.data(), fb.data()); });

    // Running sums of A (without its mean) and of its square, for the local
    // mean and variance under B at every offset.
    const auto w1 = static_cast<std::size_t>(a.width) + 1;
    // The extra row and column of zeros let window_sum handle offsets at the top and left edge
    // without a special case.
    std::vector<double> s1(w1 * (static_cast<std::size_t>(a.height) + 1), 0.0), s2(s1);
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const double v = a.at(x, y) - mean_a;
            const std::size_t i = (static_cast<std::size_t>(y) + 1) * w1 + x + 1;
            s1[i] = v + s1[i - 1] + s1[i - w1] - s1[i - w1 - 1];
            s2[i] = v * v + s2[i - 1] + s2[i - w1] - s2[i - w1 - 1];
        }
    }
    // Sum over b's area at an offset from four corners, whatever that area's size. For one row of
    // values 1 and 2 the running sums are 0, 1, 3, so a one-pixel window at x = 1 gives 3 - 1 = 2.
    const auto window_sum = [&](const std::vector<double>& s, int y, int x) {
        const std::size_t y0 = static_cast<std::size_t>(y), x0 = static_cast<std::size_t>(x);
        const std::size_t y1 = y0 + static_cast<std::size_t>(b.height);
        const std::size_t x1 = x0 + static_cast<std::size_t>(b.width);
        return s[y1 * w1 + x1] - s[y0 * w1 + x1] - s[y1 * w1 + x0] + s[y0 * w1 + x0];
    };
    const double count = static_cast<double>(b.width) * b.height;
    PatchMatch out;
    // Only offsets with b wholly inside a are listed: widths 10 and 4 give 7 columns, x = 0 to 6.
    out.cols = a.width - b.width + 1;
    out.rows = a.height - b.height + 1;
    out.surface.assign(static_cast<std::size_t>(out.cols) * static_cast<std::size_t>(out.rows),
                       0.0f);
    std::size_t best = 0;
    for (int y = 0; y < out.rows; ++y) {
        for (int x = 0; x < out.cols; ++x) {
            // B's pixel (bx, by) meets A's (bx + x, by + y): lag -(y, x).
            const std::size_t lag = ((un - static_cast<std::size_t>(y)) % un) * un +
                                    (un - static_cast<std::size_t>(x)) % un;
            // The outer remainder turns n into 0 at offset 0. With n = 8, offset y = 1, x = 3
            // becomes row 7, column 5, so lag is 61.
            const double c = fb[2 * lag];
            double v;
            if (phase) {
                // Unit spectra: mode 1 scales the inverse by 1/(n*n).
                v = board.mode() == 2 ? c / static_cast<double>(m) : c;
            } else {
                // Mode 1 gives the plain sum of products; mode 2 that sum / (n*n).
                const double sum = board.mode() == 2 ? c * static_cast<double>(m) : c;
                // Only the variance needs a's local mean. The sum of products does not, because
                // b's values add up to about zero and a constant added to a would cancel.
                const double local = window_sum(s1, y, x);
                const double var = window_sum(s2, y, x) - local * local / count;
                v = var > 1e-12 * count && energy_b > 0.0
                        ? std::clamp(sum / std::sqrt(energy_b * var), -1.0, 1.0)
                        : 0.0;
            }
            const std::size_t i = static_cast<std::size_t>(y) * out.cols + x;
            out.surface[i] = static_cast<float>(v);
            // The strict comparison keeps the first of equal values in row order.
            if (out.surface[i] > out.surface[best]) {
                best = i;
            }
        }
    }
    out.y = static_cast<int>(best / static_cast<std::size_t>(out.cols));
    out.x = static_cast<int>(best % static_cast<std::size_t>(out.cols));
    const auto at = [&](int y, int x) {
        y = std::clamp(y, 0, out.rows - 1);
        x = std::clamp(x, 0, out.cols - 1);
        return static_cast<double>(
            out.surface[static_cast<std::size_t>(y) * out.cols + static_cast<std::size_t>(x)]);
    };
    const double c = at(out.y, out.x);
    out.sub_y =
        out.y + (out.rows > 2 ? parabola(at(out.y - 1, out.x), c, at(out.y + 1, out.x)) : 0.0);
    out.sub_x =
        out.x + (out.cols > 2 ? parabola(at(out.y, out.x - 1), c, at(out.y, out.x + 1)) : 0.0);
    out.strength = c;
    // Computed from the original pixels at the whole-pixel offset, so it means the same with and
    // without phase.
    out.pearson = pearson_at(a, b, out.y, out.x);
    return out;
}

// Correlates two n by n fields circularly, so shifts in either direction are found. Both vectors
// must hold at least n * n values; the extents tell how much of each field is content, which
// decides the lags that may win. The board stays at size n.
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
    call("ZOBAR_2D_Rfft", [&] { return ZOBAR_2D_Rfft(fa.data(), 0); });
    call("ZOBAR_2D_Rfft", [&] { return ZOBAR_2D_Rfft(fb.data(), 0); });
    if (phase) {
        whiten(fa, m);
        whiten(fb, m);
    }
    call("ZOBAR_2D_Cross_corr", [&] { return ZOBAR_2D_Cross_corr(fa.data(), fb.data()); });

    const std::vector<int> ox = overlap_1d(n, content_a.width, content_b.width);
    const std::vector<int> oy = overlap_1d(n, content_a.height, content_b.height);
    // The lower limit of 1 keeps area / 2 above zero, so a lag that passes the test below has some
    // overlap and the division by it is defined.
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
            // Makes up for the smaller overlap at larger shifts. With 4 by 4 contents in n = 8 the
            // area is 16: a shift of one column overlaps 12 and is scaled by 16/12, while a shift
            // of one row and two columns overlaps 6, under half, and becomes 0.
            out.surface[i] =
                overlap >= area / 2 ? static_cast<float>(fb[2 * i] * (area / overlap)) : 0.0f;
        }
        if (out.surface[i] > out.surface[best]) {
            best = i;
        }
    }
    const int py = static_cast<int>(best / static_cast<std::size_t>(n));
    const int px = static_cast<int>(best % static_cast<std::size_t>(n));
    // Wraps indices from -1 to n, since the neighbours of a peak at the field's edge lie on the
    // opposite side.
    const auto at = [&](int y, int x) {
        return static_cast<double>(out.surface[static_cast<std::size_t>((y + n) % n) * n +
                                               static_cast<std::size_t>((x + n) % n)]);
    };
    // py and px remain raw surface indices for the lookups below; only the reported lags are
    // signed.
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
        // c already includes the overlap scaling, so the strength does too. A constant field has
        // no energy and gives 0.
        out.strength = norm > 0.0 ? sum / norm : 0.0;
    }
    return out;
}

}  // namespace zt
