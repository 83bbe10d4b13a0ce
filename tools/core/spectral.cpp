#include "spectral.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <numbers>
#include <sstream>

#include "errors.h"

namespace zt {

// Matches exactly and is case-sensitive. Each name that window_name returns parses back to the
// same kind.
std::optional<WindowKind> parse_window(std::string_view name) {
    if (name == "hann" || name == "hanning") {
        return WindowKind::hann;
    }
    if (name == "hamming") {
        return WindowKind::hamming;
    }
    if (name == "blackman") {
        return WindowKind::blackman;
    }
    if (name == "rect" || name == "none" || name == "rectangular") {
        return WindowKind::rect;
    }
    return std::nullopt;
}

const char* window_name(WindowKind kind) {
    switch (kind) {
        case WindowKind::hann:
            return "hann";
        case WindowKind::hamming:
            return "hamming";
        case WindowKind::blackman:
            return "blackman";
        case WindowKind::rect:
            return "rect";
    }
    return "rect";
}

// Periodic form: the angle step divides by n, not n - 1, so the last sample does not repeat the
// first. A Hann window of 4 is 0, 0.5, 1, 0.5.
std::vector<float> make_window(WindowKind kind, std::size_t n) {
    std::vector<float> w(n, 1.0f);
    const double step = n > 0 ? 2.0 * std::numbers::pi / static_cast<double>(n) : 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = step * static_cast<double>(i);
        double v = 1.0;
        switch (kind) {
            case WindowKind::hann:
                v = 0.5 - 0.5 * std::cos(t);
                break;
            case WindowKind::hamming:
                v = 0.54 - 0.46 * std::cos(t);
                break;
            case WindowKind::blackman:
                v = 0.42 - 0.5 * std::cos(t) + 0.08 * std::cos(2.0 * t);
                break;
            case WindowKind::rect:
                break;
        }
        w[i] = static_cast<float>(v);
    }
    return w;
}

int level_hop_divisor(WindowKind kind) {
    switch (kind) {
        case WindowKind::rect:
            return 2;
        case WindowKind::hann:
        case WindowKind::hamming:
            return 4;
        case WindowKind::blackman:
            return 8;
    }
    return 4;
}

// Half the width of the main lobe, in bins from the peak to the first null.
int window_lobe_bins(WindowKind kind) {
    switch (kind) {
        case WindowKind::rect:
            return 1;
        case WindowKind::hann:
        case WindowKind::hamming:
            return 2;
        case WindowKind::blackman:
            return 3;
    }
    return 2;
}

// Power at the peak bin for a sine of amplitude 1 centred on a bin, whose magnitude is half the
// window sum. A rectangular window of 1024 gives 512 squared; mode 2 divides by n first, giving
// 0.5 squared.
double full_scale_power(double window_sum, int n, int mode) {
    const double peak = window_sum / 2.0;
    const double scaled = mode == 2 && n > 0 ? peak / n : peak;
    return scaled * scaled;
}

double full_scale_density(double window_energy, double rate, int n, int mode) {
    const double density = rate * window_energy / 4.0;
    return mode == 2 && n > 0 ? density / (static_cast<double>(n) * n) : density;
}

namespace {
// The envelope grid: offsets in bins from 0 to 128, so 1024 steps and 1025 entries.
constexpr double kEnvelopeStep = 0.125;
constexpr int kEnvelopeBins = 128;
}  // namespace

// Keeps at most 512 evenly spaced samples, which bounds the cost of the 1025 response sums; a
// window of 2048 keeps every fourth. The samples must be in place before the envelope loop,
// because response_db reads them.
WindowShape::WindowShape(const std::vector<double>& window) {
    const std::size_t n = window.size();
    const std::size_t m = std::min<std::size_t>(n, 512);
    for (std::size_t i = 0; i < m; ++i) {
        w_.push_back(window[i * n / std::max<std::size_t>(m, 1)]);
    }
    const auto steps = static_cast<std::size_t>(kEnvelopeBins / kEnvelopeStep);
    envelope_.resize(steps + 1);
    for (std::size_t i = 0; i <= steps; ++i) {
        envelope_[i] = response_db(static_cast<double>(i) * kEnvelopeStep);
    }
    // Running maximum from the far end, which fills the nulls between side lobes and makes the
    // envelope non-increasing. leakage_db relies on that order. The i-- > 0 form lets the unsigned
    // index reach 0 and stop.
    for (std::size_t i = steps; i-- > 0;) {
        envelope_[i] = std::max(envelope_[i], envelope_[i + 1]);
    }
}

// Fourier sum of the window at a fractional offset of nu bins, relative to its sum, so nu = 0
// gives 0 dB. Dividing the phase by the kept sample count leaves nu in bins of the full window
// even after thinning. A zero sum gives -300, the same floor as power_to_db.
double WindowShape::response_db(double nu) const {
    const std::size_t m = w_.size();
    double re = 0.0, im = 0.0, dc = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        const double phase = -2.0 * std::numbers::pi * nu * static_cast<double>(i) / m;
        re += w_[i] * std::cos(phase);
        im += w_[i] * std::sin(phase);
        dc += w_[i];
    }
    return dc != 0.0 ? power_to_db((re * re + im * im) / (dc * dc)) : -300.0;
}

double WindowShape::leakage_db(double d) const {
    if (envelope_.empty()) {
        return 0.0;
    }
    // Truncation picks the grid point nearer the peak, whose value is at least as high, so the
    // answer errs upwards: d = 2.3 gives 18.4 and reads entry 18, for 2.25 bins. Offsets of 128
    // bins or more use the last entry.
    const double at = std::fabs(d) / kEnvelopeStep;
    return at >= static_cast<double>(envelope_.size() - 1)
               ? envelope_.back()
               : envelope_[static_cast<std::size_t>(at)];
}

double WindowShape::tone_power(double k, double position, int n) const {
    double sum = 0.0;
    for (const double nu : {k - position, k + position, static_cast<double>(n) - position - k}) {
        // Images further out than the envelope reaches add nothing a float
        // spectrum holds (and the decimated window aliases there).
        if (std::fabs(nu) <= kEnvelopeBins) {
            sum += std::pow(10.0, response_db(nu) / 10.0);
        }
    }
    return sum;
}

// Offset of the vertex of a parabola through the logs of three neighbouring powers, as a fraction
// of a bin from the centre. Logs of 0, 2, 1 give 0.5 * (0 - 1) / -3, about 0.17 towards the right.
// The base of the log cancels out.
double log_parabola(double left, double centre, double right) {
    const double a = std::log(std::max(left, 1e-30));
    const double b = std::log(std::max(centre, 1e-30));
    const double c = std::log(std::max(right, 1e-30));
    const double den = a - 2.0 * b + c;
    // Only a downward-opening parabola has a maximum; the negated test also catches NaN.
    if (!(den < 0.0) || !std::isfinite(den)) {
        return 0.0;
    }
    return std::clamp(0.5 * (a - c) / den, -0.5, 0.5);
}

std::vector<int> local_maxima(const std::vector<double>& db) {
    std::vector<int> out;
    for (std::size_t k = 1; k + 1 < db.size(); ++k) {
        // Strict on the left and loose on the right, so a flat top is listed once, at its left
        // edge: 1, 3, 3, 1 gives index 1. The first and last entries are never listed, as they
        // lack a neighbour.
        if (db[k] > db[k - 1] && db[k] >= db[k + 1]) {
            out.push_back(static_cast<int>(k));
        }
    }
    return out;
}

std::vector<int> spectrum_maxima(const std::vector<double>& db) {
    std::vector<int> out;
    if (db.size() >= 2 && db[0] > db[1]) {
        out.push_back(0);
    }
    const std::vector<int> inner = local_maxima(db);
    out.insert(out.end(), inner.begin(), inner.end());
    const std::size_t last = db.size() - 1;
    if (db.size() >= 3 && db[last] > db[last - 1]) {
        out.push_back(static_cast<int>(last));
    }
    return out;
}

double prominence(const std::vector<double>& db, int k, int edge_bins) {
    const auto n = static_cast<int>(db.size());
    if (k < 0 || k >= n) {
        return 0.0;
    }
    const double top = db[static_cast<std::size_t>(k)];
    double left = top, right = top;
    int i = k - 1;
    for (; i >= 0 && db[static_cast<std::size_t>(i)] <= top; --i) {
        left = std::min(left, db[static_cast<std::size_t>(i)]);
    }
    const bool left_counts = i >= 0 || k > edge_bins;
    int j = k + 1;
    for (; j < n && db[static_cast<std::size_t>(j)] <= top; ++j) {
        right = std::min(right, db[static_cast<std::size_t>(j)]);
    }
    const bool right_counts = j < n || n - 1 - k > edge_bins;
    if (left_counts && !right_counts) {
        return top - left;
    }
    if (right_counts && !left_counts) {
        return top - right;
    }
    return top - std::max(left, right);
}

// Sum of squares, the figure band_rms takes as window_energy.
double window_energy(const std::vector<float>& window) {
    double sum = 0.0;
    for (float v : window) {
        sum += static_cast<double>(v) * v;
    }
    return sum;
}

bool is_power_of_two(long long n) {
    return n >= 1 && (n & (n - 1)) == 0;
}

// Smallest power of two not below n; 1 for n up to 1, and 0 as the failure value when n exceeds
// 2^30.
long long next_power_of_two(long long n) {
    long long p = 1;
    while (p < n) {
        if (p >= (1LL << 30)) {
            return 0;
        }
        p *= 2;
    }
    return p;
}

// "31.5", "1000", "12500": a nominal frequency as the standard writes it.
static std::string fmt_nominal(double hz) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", hz);
    return buf;
}

static int nearest_bin(double hz, double rate, int n) {
    const double half = n / 2;
    const double bin = std::round(hz * n / rate);
    if (!(bin > 0.0)) {
        return 0;
    }
    // The limit is compared as a double before the cast, because converting a value too large for
    // int is undefined.
    return bin > half ? n / 2 : static_cast<int>(bin);
}

// A range owns the bins from lo up to but not including hi, so bands that share an edge never
// count a bin twice. With bins 1000 Hz apart, 2000 to 5000 owns bins 2 to 4 and a band starting at
// 5000 begins with bin 5.
BinRange band_bins(double lo_hz, double hi_hz, double rate, int n) {
    BinRange r;
    if (!(rate > 0.0) || n < 2 || !(lo_hz <= hi_hz) || lo_hz > rate / 2.0 || hi_hz < 0.0) {
        return r;
    }
    // A single frequency takes its nearest bin; the half-open rule below would leave it with none.
    if (lo_hz == hi_hz) {
        r.from = r.to = nearest_bin(lo_hz, rate, n);
        return r;
    }
    // The 1e-9 taken off below absorbs rounding, so an edge computed a hair above a whole bin
    // still counts as that bin.
    const double df = rate / n;
    const int half = n / 2;
    // First bin at or above lo; last bin below hi (or at it, at rate/2).
    r.from = std::clamp(static_cast<int>(std::ceil(lo_hz / df - 1e-9)), 0, half + 1);
    if (hi_hz >= rate / 2.0) {
        r.to = half;
    } else {
        r.to = std::clamp(static_cast<int>(std::ceil(hi_hz / df - 1e-9)) - 1, -1, half);
    }
    // A range that falls between two bins ends up here: 2100 to 2900 with 1000 Hz bins gives from
    // 3 and to 2.
    if (r.from > r.to) {
        r = BinRange{};
    }
    return r;
}

double nominal_centre(int x) {
    static constexpr double kMantissa[] = {1.0, 1.25, 1.6, 2.0, 2.5, 3.15, 4.0, 5.0, 6.3, 8.0};
    // Brings the remainder into 0..9 for negative x too, which also makes x - m an exact multiple
    // of ten. For x = -17, m is 3 and decade is -2, giving 20 Hz.
    const int m = ((x % 10) + 10) % 10;
    const int decade = (x - m) / 10;
    return 1000.0 * kMantissa[m] * std::pow(10.0, decade);
}

// Enough decimals to tell neighbouring bins apart: 0.5 Hz needs 1 and 0.05 Hz needs 2, with a cap
// of 6.
int frequency_decimals(double bin_hz) {
    if (!(bin_hz > 0.0) || bin_hz >= 1.0) {
        return 0;
    }
    return std::min(6, static_cast<int>(std::ceil(-std::log10(bin_hz))));
}

std::vector<StandardBand> standard_bands(double rate, int n, int fraction) {
    std::vector<StandardBand> bands;
    if (!(rate > 0.0) || n < 2 || (fraction != 1 && fraction != 3)) {
        return bands;
    }
    const int step = fraction == 1 ? 3 : 1;  // in third-octave indices
    // Ratio from a band's centre to its edge, about 1.413 for octaves and 1.122 for thirds.
    const double half_width = std::pow(10.0, 3.0 / (20.0 * fraction));
    // Octaves start at -18, a multiple of 3, so that their steps pass through x = 0, the 1000 Hz
    // centre.
    for (int x = fraction == 1 ? -18 : -17; x <= 40; x += step) {
        const double fm = 1000.0 * std::pow(10.0, x / 10.0);
        const double lo = fm / half_width;
        if (fm >= rate / 2.0) {
            break;
        }
        StandardBand b;
        b.lo_hz = lo;
        b.hi_hz = std::min(fm * half_width, rate / 2.0);
        b.name = fmt_nominal(nominal_centre(x));
        b.bins = band_bins(b.lo_hz, b.hi_hz, rate, n);
        bands.push_back(b);
    }
    // Narrow bands join their upper neighbour; the top one its lower one.
    for (std::size_t i = 0; i + 1 < bands.size();) {
        if (bands[i].bins.count() >= 2) {
            ++i;
            continue;
        }
        // Everything needed from both bands is copied before the erase, which shifts the elements
        // and leaves this reference stale. The index stays put, so the widened band is tested
        // again and can go on absorbing neighbours until it has 2 bins.
        StandardBand& up = bands[i + 1];
        up.lo_hz = bands[i].lo_hz;
        up.name = bands[i].name + "+" + up.name;
        up.merged = true;
        up.bins = band_bins(up.lo_hz, up.hi_hz, rate, n);
        bands.erase(bands.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (bands.size() >= 2 && bands.back().bins.count() < 2) {
        StandardBand& down = bands[bands.size() - 2];
        down.hi_hz = bands.back().hi_hz;
        down.name += "+" + bands.back().name;
        down.merged = true;
        down.bins = band_bins(down.lo_hz, down.hi_hz, rate, n);
        bands.pop_back();
    }
    return bands;
}

bool parse_double(std::string_view text, double& out) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(out);
}

std::optional<Band> parse_band(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    Band b;
    if (!parse_double(text.substr(0, colon), b.lo_hz) ||
        !parse_double(text.substr(colon + 1), b.hi_hz)) {
        return std::nullopt;
    }
    // Equal ends are allowed; band_bins turns them into a single bin.
    if (b.lo_hz < 0.0 || b.lo_hz > b.hi_hz) {
        return std::nullopt;
    }
    return b;
}

// Applies Parseval's relation, with the factor 2 standing for the mirrored negative frequencies. A
// full-scale sine through a rectangular window has level n/2 and energy n, which gives 0.707. Mode
// 2 levels are first multiplied back by n.
double band_rms(double level, int n, double window_energy, int mode) {
    if (!(window_energy > 0.0) || n <= 0) {
        return 0.0;
    }
    const double unscaled = mode == 2 ? level * n : level;
    return std::sqrt(2.0 * unscaled * unscaled / (static_cast<double>(n) * window_energy));
}

// The factor sqrt2 puts a sine of amplitude 1 at 0 dBFS. Silence gives minus infinity here,
// whereas power_to_db stops at -300.
double rms_to_dbfs(double rms) {
    return rms > 0.0 ? 20.0 * std::log10(rms * std::numbers::sqrt2)
                     : -std::numeric_limits<double>::infinity();
}

double power_to_db(double p) {
    return 10.0 * std::log10(std::max(p, 1e-30));
}

// Reads the upper half of a circular index as negative lags: for n = 8, 4 stays 4, 5 becomes -3
// and 7 becomes -1.
int signed_lag(int index, int n) {
    return index > n / 2 ? index - n : index;
}

}  // namespace zt
