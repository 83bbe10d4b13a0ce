#include "image_match.h"

#include <zadador/zadador.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <tuple>
#include <utility>

#include "errors.h"
#include "spectral.h"

namespace zt {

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
    // x + s runs over [s, s + a); below n it meets [0, b) in [s, min(s + a, b)),
    // and the part from n on wraps to [0, s + a - n).
    for (int s = 0; s < n; ++s) {
        const int direct = std::max(0, std::min(s + a, b) - s);
        const int wrapped = std::max(0, std::min(s + a - n, b));
        count[static_cast<std::size_t>(s)] = direct + wrapped;
    }
    return count;
}

const char* method_name(MatchMethod m) {
    switch (m) {
        case MatchMethod::plain:
            return "plain";
        case MatchMethod::phase:
            return "phase";
        case MatchMethod::automatic:
            break;
    }
    return "auto";
}

bool Confidence::reliable() const {
    return pearson >= kMinPearson && (std::isnan(psr) || psr >= kMinPsr) &&
           (std::isnan(runner_up) || pearson - runner_up >= kMinMargin);
}

bool is_flat(const GreyImage& image) {
    double sum = 0.0, sum2 = 0.0;
    for (const float v : image.pixels) {
        sum += v;
        sum2 += static_cast<double>(v) * v;
    }
    const double count = static_cast<double>(std::max<std::size_t>(image.pixels.size(), 1));
    const double mean = sum / count;
    const double variance = std::max(0.0, sum2 / count - mean * mean);
    constexpr double kHalfLevel = 0.5 / 255.0;
    return variance < kHalfLevel * kHalfLevel;
}

namespace {

// Divides each bin by its magnitude; bins far below the strongest carry no
// usable phase and become 0.
void whiten(std::vector<float>& f, std::size_t m) {
    // Powers in double: float components squared cannot overflow there. The
    // comparisons use squares, one root per bin, in branch-free loops the
    // compiler vectorises.
    const float* v = f.data();
    double top = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        const double re = v[2 * i], im = v[2 * i + 1];
        const double p = re * re + im * im;
        top = p > top ? p : top;
    }
    const double floor = std::sqrt(top) * 1e-6 + 1e-30;
    const double floor2 = floor * floor;
    float* w = f.data();
    if (top < 1e30) {
        // Powers far inside the float range: the scaling in float, four
        // bins at a time.
        const auto floor2f = static_cast<float>(floor2);
        for (std::size_t i = 0; i < m; ++i) {
            const float re = w[2 * i], im = w[2 * i + 1];
            const float p = re * re + im * im;
            const float scale = p > floor2f ? 1.0f / std::sqrt(p) : 0.0f;
            w[2 * i] = re * scale;
            w[2 * i + 1] = im * scale;
        }
        return;
    }
    for (std::size_t i = 0; i < m; ++i) {
        const double re = w[2 * i], im = w[2 * i + 1];
        const double p = re * re + im * im;
        const double scale = p > floor2 ? 1.0 / std::sqrt(p) : 0.0;
        w[2 * i] = static_cast<float>(re * scale);
        w[2 * i + 1] = static_cast<float>(im * scale);
    }
}

double mean_of(const std::vector<float>& v) {
    double sum = 0.0;
    for (float x : v) {
        sum += x;
    }
    return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

void step(Progress* progress, long long done) {
    if (progress != nullptr) {
        progress->update(done);
    }
}

// True when no neighbour of cell (x, y) is higher: a position of its own,
// not the flank of a higher one.
bool local_maximum(const std::vector<float>& s, int cols, int rows, int x, int y, bool circular) {
    const float v = s[static_cast<std::size_t>(y) * static_cast<std::size_t>(cols) +
                      static_cast<std::size_t>(x)];
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            int nx = x + dx, ny = y + dy;
            if (circular) {
                nx = (nx + cols) % cols;
                ny = (ny + rows) % rows;
            } else if (nx < 0 || ny < 0 || nx >= cols || ny >= rows) {
                continue;
            }
            if (s[static_cast<std::size_t>(ny) * static_cast<std::size_t>(cols) +
                  static_cast<std::size_t>(nx)] > v) {
                return false;
            }
        }
    }
    return true;
}

// (peak - mean) / deviation over the cells outside the gap square round
// (x, y) for which counted(cx, cy) holds.
template <class Counted>
double sidelobe_ratio(const std::vector<float>& s, int cols, int rows, int x, int y, bool circular,
                      Counted counted, long long* best_outside) {
    // The gap square round (x, y), clamped where it would cover an axis
    // twice.
    const auto span = [circular](int centre, int size, int& lo, int& hi) {
        lo = centre - kSidelobeGap;
        hi = centre + kSidelobeGap;
        if (!circular || hi - lo + 1 >= size) {
            lo = std::max(lo, 0);
            hi = std::min(hi, size - 1);
        }
    };
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    span(x, cols, x0, x1);
    span(y, rows, y0, y1);
    const auto inside = [&](int lo, int hi, int size, int v) {
        return (v >= lo && v <= hi) || (v + size >= lo && v + size <= hi) ||
               (v - size >= lo && v - size <= hi);
    };
    std::vector<unsigned char> gap_column(static_cast<std::size_t>(cols));
    for (int cx = 0; cx < cols; ++cx) {
        gap_column[static_cast<std::size_t>(cx)] = inside(x0, x1, cols, cx) ? 1 : 0;
    }
    double sum = 0.0, sum2 = 0.0;
    long long cells = 0, best = -1;
    for (int cy = 0; cy < rows; ++cy) {
        const bool row_in = inside(y0, y1, rows, cy);
        for (int cx = 0; cx < cols; ++cx) {
            if ((row_in && gap_column[static_cast<std::size_t>(cx)] != 0) || !counted(cx, cy)) {
                continue;
            }
            const long long i = static_cast<long long>(cy) * cols + cx;
            const double v = s[static_cast<std::size_t>(i)];
            sum += v;
            sum2 += v * v;
            ++cells;
            if ((best < 0 || v > s[static_cast<std::size_t>(best)]) &&
                local_maximum(s, cols, rows, cx, cy, circular)) {
                best = i;
            }
        }
    }
    if (best_outside != nullptr) {
        *best_outside = cells >= kMinSidelobeCells ? best : -1;
    }
    if (cells < kMinSidelobeCells) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    const double mean = sum / static_cast<double>(cells);
    const double variance = sum2 / static_cast<double>(cells) - mean * mean;
    const double peak = s[static_cast<std::size_t>(y) * static_cast<std::size_t>(cols) +
                          static_cast<std::size_t>(x)];
    return variance > 1e-24 ? (peak - mean) / std::sqrt(variance)
                            : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

double peak_to_sidelobe(const std::vector<float>& surface, int cols, int rows, int x, int y,
                        bool circular, long long* best_outside) {
    return sidelobe_ratio(
        surface, cols, rows, x, y, circular, [](int, int) { return true; }, best_outside);
}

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
    return var > 1e-18 ? std::clamp(cov / std::sqrt(var), -1.0, 1.0) : 0.0;
}

// ---- A smaller image inside a larger one ----

namespace {

// The image minus mean, top-left in the n x n real input of a transform
// buffer (2 n^2 floats, zero beyond the picture). Returns the energy of
// what it placed.
double place_centred(const GreyImage& image, double mean, int n, std::vector<float>& f) {
    const auto un = static_cast<std::size_t>(n);
    f.assign(2 * un * un, 0.0f);
    double energy = 0.0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const double v = image.at(x, y) - mean;
            f[static_cast<std::size_t>(y) * un + static_cast<std::size_t>(x)] =
                static_cast<float>(v);
            energy += v * v;
        }
    }
    return energy;
}

void forward(std::vector<float>& f) {
    call("ZOBAR_2D_Rfft", [&] { return ZOBAR_2D_Rfft(f.data(), 0); });
}

// What the cross-correlation holds for the offset (x, y) of B in A: B's
// pixel (bx, by) meets A's (bx + x, by + y), the lag -(y, x) mod n.
double lag_value(const std::vector<float>& corr, int n, int y, int x) {
    const auto un = static_cast<std::size_t>(n);
    const std::size_t lag =
        ((un - static_cast<std::size_t>(y)) % un) * un + (un - static_cast<std::size_t>(x)) % un;
    return corr[2 * lag];
}

struct Offsets {
    int cols = 0, rows = 0;
};

// The Pearson coefficient of B against the window of A under it, at every
// offset, from the plain cross-correlation of A and B (B's mean removed).
// The sum and the sum of squares of A (without its mean) under each window
// slide: per column over B's height of rows, then along the row, so only
// two rows of sums are held.
std::vector<float> plain_surface(const std::vector<float>& corr, int n, int mode, Offsets o,
                                 const GreyImage& a, double mean_a, const GreyImage& b,
                                 double energy_b) {
    const double count = static_cast<double>(b.width) * b.height;
    // Mode 1 gives the plain sum of products; mode 2 that sum / (n*n).
    const double scale = mode == 2 ? static_cast<double>(n) * n : 1.0;
    const auto width = static_cast<std::size_t>(a.width);
    std::vector<double> col1(width, 0.0), col2(width, 0.0);
    const auto add_row = [&](int y, double sign) {
        for (std::size_t x = 0; x < width; ++x) {
            const double v = a.at(static_cast<int>(x), y) - mean_a;
            col1[x] += sign * v;
            col2[x] += sign * v * v;
        }
    };
    for (int y = 0; y < b.height; ++y) {
        add_row(y, 1.0);
    }
    std::vector<float> out(static_cast<std::size_t>(o.cols) * static_cast<std::size_t>(o.rows));
    for (int y = 0; y < o.rows; ++y) {
        if (y > 0) {
            add_row(y - 1, -1.0);
            add_row(y + b.height - 1, 1.0);
        }
        double local = 0.0, squares = 0.0;
        for (int x = 0; x < b.width; ++x) {
            local += col1[static_cast<std::size_t>(x)];
            squares += col2[static_cast<std::size_t>(x)];
        }
        for (int x = 0; x < o.cols; ++x) {
            if (x > 0) {
                const auto gone = static_cast<std::size_t>(x - 1);
                const auto come = static_cast<std::size_t>(x + b.width - 1);
                local += col1[come] - col1[gone];
                squares += col2[come] - col2[gone];
            }
            const double var = squares - local * local / count;
            const double v =
                var > 1e-12 * count && energy_b > 0.0
                    ? std::clamp(lag_value(corr, n, y, x) * scale / std::sqrt(energy_b * var), -1.0,
                                 1.0)
                    : 0.0;
            out[static_cast<std::size_t>(y) * o.cols + x] = static_cast<float>(v);
        }
    }
    return out;
}

// The phase-correlation height at every offset, from the correlation of the
// whitened spectra.
std::vector<float> phase_surface(const std::vector<float>& corr, int n, int mode, Offsets o) {
    // Unit spectra: mode 1 scales the inverse by 1/(n*n).
    const double scale = mode == 2 ? 1.0 / (static_cast<double>(n) * n) : 1.0;
    std::vector<float> out(static_cast<std::size_t>(o.cols) * static_cast<std::size_t>(o.rows));
    for (int y = 0; y < o.rows; ++y) {
        for (int x = 0; x < o.cols; ++x) {
            out[static_cast<std::size_t>(y) * o.cols + x] =
                static_cast<float>(lag_value(corr, n, y, x) * scale);
        }
    }
    return out;
}

// The surface's highest cell, refined by a parabola on each axis, and the
// confidence of the offset it gives.
PatchMatch peak_of(std::vector<float> surface, Offsets o, MatchMethod method, const GreyImage& a,
                   const GreyImage& b) {
    PatchMatch out;
    out.cols = o.cols;
    out.rows = o.rows;
    out.method = method;
    const auto best = static_cast<std::size_t>(std::max_element(surface.begin(), surface.end()) -
                                               surface.begin());
    out.surface = std::move(surface);
    out.y = static_cast<int>(best / static_cast<std::size_t>(o.cols));
    out.x = static_cast<int>(best % static_cast<std::size_t>(o.cols));
    const auto at = [&](int y, int x) {
        y = std::clamp(y, 0, o.rows - 1);
        x = std::clamp(x, 0, o.cols - 1);
        return static_cast<double>(
            out.surface[static_cast<std::size_t>(y) * o.cols + static_cast<std::size_t>(x)]);
    };
    const double c = at(out.y, out.x);
    out.sub_y =
        out.y + (o.rows > 2 ? parabola(at(out.y - 1, out.x), c, at(out.y + 1, out.x)) : 0.0);
    out.sub_x =
        out.x + (o.cols > 2 ? parabola(at(out.y, out.x - 1), c, at(out.y, out.x + 1)) : 0.0);
    out.strength = c;
    out.confidence.pearson = pearson_at(a, b, out.y, out.x);
    long long next = -1;
    out.confidence.psr = peak_to_sidelobe(out.surface, o.cols, o.rows, out.x, out.y, false, &next);
    out.confidence.runner_up = next < 0 ? std::numeric_limits<double>::quiet_NaN()
                                        : pearson_at(a, b, static_cast<int>(next / o.cols),
                                                     static_cast<int>(next % o.cols));
    return out;
}

// The better verified of two answers: the higher Pearson coefficient at its
// offset, then the higher PSR (a measured one before none).
PatchMatch better(PatchMatch p, PatchMatch q) {
    const double dp = p.confidence.pearson - q.confidence.pearson;
    if (std::fabs(dp) > 1e-9) {
        return dp > 0 ? std::move(p) : std::move(q);
    }
    const double sp = std::isnan(p.confidence.psr) ? -1.0 : p.confidence.psr;
    const double sq = std::isnan(q.confidence.psr) ? -1.0 : q.confidence.psr;
    return sp >= sq ? std::move(p) : std::move(q);
}

// ZOBAR_2D_Cross_corr may leave its first spectrum conjugated: a bin with
// a non-zero imaginary part, remembered before the call, tells afterwards.
struct Witness {
    std::size_t bin = 0;
    float re = 0.0f, im = 0.0f;
};

Witness witness_of(const std::vector<float>& f) {
    Witness w;
    for (std::size_t i = 0; 2 * i + 1 < f.size(); ++i) {
        if (std::fabs(f[2 * i + 1]) > std::fabs(w.im)) {
            w = {i, f[2 * i], f[2 * i + 1]};
        }
    }
    return w;
}

// True when f is again the spectrum the witness saw (conjugating it back
// where the call left it conjugated); false when it holds something else.
bool restore(std::vector<float>& f, const Witness& w) {
    const float re = f[2 * w.bin], im = f[2 * w.bin + 1];
    if (re == w.re && im == w.im) {
        return true;
    }
    if (re == w.re && im == -w.im) {
        for (std::size_t i = 1; i < f.size(); i += 2) {
            f[i] = -f[i];
        }
        return true;
    }
    return false;
}

}  // namespace

int patch_steps(MatchMethod method) {
    return method == MatchMethod::automatic ? 5 : 3;
}

namespace {

// One search of B in A: the two transform buffers and what both passes
// need.
class PatchSearch {
  public:
    PatchSearch(Board& board, const GreyImage& a, const GreyImage& b, int n, Progress* progress)
        : board_(board),
          a_(a),
          b_(b),
          n_(n),
          progress_(progress),
          mean_a_(mean_of(a.pixels)),
          mean_b_(mean_of(b.pixels)),
          offsets_{a.width - b.width + 1, a.height - b.height + 1} {}

    // A (mean removed) and B (mean removed, zero-padded) transformed.
    void transform() {
        board_.size(n_);
        place_centred(a_, mean_a_, n_, fa_);
        energy_b_ = place_centred(b_, mean_b_, n_, fb_);
        step(progress_, done_);
        forward(fa_);
        forward(fb_);
        done_ += 2;
        step(progress_, done_);
    }

    // The Pearson surface; with again, the spectra are made ready for
    // phase() afterwards (the correlation overwrites B's and may leave A's
    // conjugated).
    PatchMatch plain(bool again) {
        const Witness w = witness_of(fa_);
        correlate();
        PatchMatch out =
            peak_of(plain_surface(fb_, n_, board_.mode(), offsets_, a_, mean_a_, b_, energy_b_),
                    offsets_, MatchMethod::plain, a_, b_);
        if (again) {
            if (!restore(fa_, w)) {
                place_centred(a_, mean_a_, n_, fa_);
                forward(fa_);
            }
            place_centred(b_, mean_b_, n_, fb_);
            forward(fb_);
            step(progress_, ++done_);
        }
        return out;
    }

    // The phase-correlation surface of the whitened spectra.
    PatchMatch phase() {
        const std::size_t m = static_cast<std::size_t>(n_) * static_cast<std::size_t>(n_);
        whiten(fa_, m);
        whiten(fb_, m);
        correlate();
        return peak_of(phase_surface(fb_, n_, board_.mode(), offsets_), offsets_,
                       MatchMethod::phase, a_, b_);
    }

  private:
    void correlate() {
        call("ZOBAR_2D_Cross_corr", [&] { return ZOBAR_2D_Cross_corr(fa_.data(), fb_.data()); });
        step(progress_, ++done_);
    }

    Board& board_;
    const GreyImage& a_;
    const GreyImage& b_;
    int n_;
    Progress* progress_;
    double mean_a_, mean_b_, energy_b_ = 0.0;
    Offsets offsets_;
    std::vector<float> fa_, fb_;
    long long done_ = 0;
};

}  // namespace

PatchMatch find_patch(Board& board, const GreyImage& a, const GreyImage& b, int n,
                      MatchMethod method, Progress* progress) {
    PatchSearch search(board, a, b, n, progress);
    search.transform();
    switch (method) {
        case MatchMethod::plain:
            return search.plain(false);
        case MatchMethod::phase:
            return search.phase();
        case MatchMethod::automatic:
            break;
    }
    PatchMatch plain = search.plain(true);
    return better(std::move(plain), search.phase());
}

// ---- Same-size images ----

namespace {

// The image, its own mean removed and faded towards its edges with taper,
// top-left in the n x n real input of f (cropped beyond n).
void place_tapered(const GreyImage& image, int n, bool taper, std::vector<float>& f) {
    const auto un = static_cast<std::size_t>(n);
    f.assign(2 * un * un, 0.0f);
    const double mean = mean_of(image.pixels);
    const int w = std::min(n, image.width), h = std::min(n, image.height);
    // The fade of each column and each row, worked out once per axis.
    const auto fades = [taper](int size) {
        std::vector<double> fade(static_cast<std::size_t>(size), 1.0);
        for (int i = 0; taper && i < size; ++i) {
            fade[static_cast<std::size_t>(i)] =
                0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / size);
        }
        return fade;
    };
    const std::vector<double> fade_x = fades(w), fade_y = fades(h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            f[static_cast<std::size_t>(y) * un + static_cast<std::size_t>(x)] =
                static_cast<float>((image.at(x, y) - mean) * fade_x[static_cast<std::size_t>(x)] *
                                   fade_y[static_cast<std::size_t>(y)]);
        }
    }
}

// Removes the mean of the n x n real input of f; returns its energy after.
double centre(std::vector<float>& f, std::size_t m) {
    double mean = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        mean += f[i];
    }
    mean /= static_cast<double>(m);
    double energy = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        f[i] = static_cast<float>(f[i] - mean);
        energy += static_cast<double>(f[i]) * f[i];
    }
    return energy;
}

// The lags of two placed squares that count: those where B overlaps at
// least half of A.
struct LagOverlap {
    std::vector<int> ox, oy;   // the overlap along each axis at each lag
    std::vector<double> need;  // per row: the column overlap that reaches half of A
    double area = 0.0;         // A's area inside the square

    LagOverlap(int n, Extent content_a, Extent content_b)
        : ox(overlap_1d(n, content_a.width, content_b.width)),
          oy(overlap_1d(n, content_a.height, content_b.height)),
          need(static_cast<std::size_t>(n)),
          area(static_cast<double>(std::clamp(content_a.width, 1, n)) *
               static_cast<double>(std::clamp(content_a.height, 1, n))) {
        for (std::size_t y = 0; y < need.size(); ++y) {
            need[y] = oy[y] > 0 ? area / 2 / oy[y] : std::numeric_limits<double>::infinity();
        }
    }
    bool counted(int x, int y) const {
        return ox[static_cast<std::size_t>(x)] >= need[static_cast<std::size_t>(y)];
    }
};

// The real parts of the complex correlation in fb, in place and cut to
// n*n: cell i is read from 2i, at or after every cell written so far. A lag
// that does not count is 0; plain correlation divides each lag by its share
// of A's area. Returns the index of the largest cell.
std::size_t keep_real_parts(std::vector<float>& fb, int n, const LagOverlap& lags, bool phase) {
    std::size_t best = 0;
    const auto un = static_cast<std::size_t>(n);
    for (std::size_t y = 0; y < un; ++y) {
        for (std::size_t x = 0; x < un; ++x) {
            const std::size_t i = y * un + x;
            const double overlap = static_cast<double>(lags.oy[y]) * lags.ox[x];
            const float c = fb[2 * i];
            if (overlap < lags.area / 2) {
                fb[i] = 0.0f;
            } else {
                fb[i] = phase ? c : static_cast<float>(c * (lags.area / overlap));
            }
            if (fb[i] > fb[best]) {
                best = i;
            }
        }
    }
    fb.resize(un * un);
    return best;
}

// The peak of out.surface at index best: its signed shift, refined by a
// parabola on each axis, its PSR and the best shift outside its square.
void locate_peak(Correlation& out, std::size_t best, const LagOverlap& lags) {
    const int n = out.n;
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
    long long next = -1;
    out.psr = sidelobe_ratio(
        out.surface, n, n, px, py, true, [&](int x, int y) { return lags.counted(x, y); }, &next);
    out.has_next = next >= 0;
    if (out.has_next) {
        out.next_y = signed_lag(static_cast<int>(next / n), n);
        out.next_x = signed_lag(static_cast<int>(next % n), n);
    }
}

// The correlation of two placed squares, the transform buffers fa and fb
// (fa is released, fb becomes the surface).
Correlation correlate_squares(Board& board, std::vector<float>& fa, std::vector<float>& fb, int n,
                              Extent content_a, Extent content_b, bool phase, Progress* progress) {
    const auto m = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    const double energy_a = centre(fa, m), energy_b = centre(fb, m);
    step(progress, 0);
    forward(fa);
    step(progress, 1);
    forward(fb);
    step(progress, 2);
    if (phase) {
        whiten(fa, m);
        whiten(fb, m);
    }
    call("ZOBAR_2D_Cross_corr", [&] { return ZOBAR_2D_Cross_corr(fa.data(), fb.data()); });
    step(progress, 3);
    std::vector<float>().swap(fa);

    const LagOverlap lags(n, content_a, content_b);
    const std::size_t best = keep_real_parts(fb, n, lags, phase);
    Correlation out;
    out.n = n;
    out.surface = std::move(fb);
    const double c = out.surface[best];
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
    locate_peak(out, best, lags);
    step(progress, 4);
    return out;
}

}  // namespace

Correlation cross_correlate(Board& board, const std::vector<float>& a, const std::vector<float>& b,
                            int n, Extent content_a, Extent content_b, bool phase) {
    board.size_2d(n);
    const auto m = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    std::vector<float> fa(2 * m, 0.0f), fb(2 * m, 0.0f);
    std::copy(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(m), fa.begin());
    std::copy(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(m), fb.begin());
    return correlate_squares(board, fa, fb, n, content_a, content_b, phase, nullptr);
}

Correlation cross_correlate(Board& board, const GreyImage& a, const GreyImage& b, int n, bool phase,
                            bool taper, Progress* progress) {
    board.size_2d(n);
    std::vector<float> fa, fb;
    place_tapered(a, n, taper, fa);
    place_tapered(b, n, taper, fb);
    return correlate_squares(board, fa, fb, n, {a.width, a.height}, {b.width, b.height}, phase,
                             progress);
}

}  // namespace zt
