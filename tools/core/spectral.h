// spectral.h - host-side helpers around the board's spectral operations:
// window tables, filter tables, bin arithmetic and level conversions.
#ifndef ZADADOR_TOOLS_SPECTRAL_H
#define ZADADOR_TOOLS_SPECTRAL_H

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zt {

enum class WindowKind { hann, hamming, blackman, rect };

std::optional<WindowKind> parse_window(std::string_view name);
const char* window_name(WindowKind kind);

// Periodic (DFT-even) window of n values.
std::vector<float> make_window(WindowKind kind, std::size_t n);

// Half-width in bins of the window's main lobe, rounded up: how far a peak
// spreads into its neighbours.
int window_lobe_bins(WindowKind kind);

// Sum of w[n]^2 over the table (n for no window).
double window_energy(const std::vector<float>& window);

bool is_power_of_two(long long n);
// Smallest power of two >= n (n >= 1), or 0 when that exceeds 2^30.
long long next_power_of_two(long long n);

// Inclusive range of bins 0..n/2 covering lo_hz..hi_hz: each bound goes to
// the nearest bin. Empty (from > to) when the band lies outside 0..rate/2.
struct BinRange {
    int from = 0;
    int to = -1;
    bool empty() const { return from > to; }
};
BinRange band_bins(double lo_hz, double hi_hz, double rate, int n);

// Parses "LO:HI" in Hz; nullopt when malformed or LO > HI or negative.
struct Band {
    double lo_hz = 0.0;
    double hi_hz = 0.0;
};
std::optional<Band> parse_band(std::string_view text);

// Octave bands (edges fc/sqrt2..fc*sqrt2, fc = 31.5 Hz * 2^k) whose centre
// lies below rate/2; the top edge is clipped to rate/2.
std::vector<Band> octave_bands(double rate);

// A per-bin filter table of n/2+1 gains read from text. Lines hold either
// one gain (then exactly n/2+1 lines, one per bin) or "frequency gain"
// pairs with strictly increasing frequencies, linearly interpolated onto the
// bin frequencies and held constant beyond the ends. Values may be
// separated by commas, spaces or tabs; '#' starts a comment; a first line
// that is not numeric is taken as a header. Gains must be finite and >= 0.
// Throws ToolError naming source and line.
std::vector<float> parse_filter_table(std::istream& in, const std::string& source, int n,
                                      double rate);
std::vector<float> read_filter_file(const std::string& path, int n, double rate);

// Signal RMS of the components inside a band whose one-sided level (the
// board's sqrt of summed |X[k]|^2) is level, for a transform of n points
// weighted by a window of the given energy. Mode 2 scales the forward
// transform by 1/n, which is undone here.
double band_rms(double level, int n, double window_energy, int mode);

// dB relative to a full-scale sine (RMS 1/sqrt 2); -inf for 0.
double rms_to_dbfs(double rms);

// 10*log10(max(p, 1e-30)), the board's own log-power formula.
double power_to_db(double p);

// An index 0..n-1 of a circular lag, as a signed lag in (-n/2, n/2].
int signed_lag(int index, int n);

}  // namespace zt

#endif
