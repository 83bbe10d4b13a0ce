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

// The hop divisor at which the squared window, laid every n / divisor
// samples, sums to a constant: 2 for rect, 4 for Hann and Hamming (whose
// squares hold cosines up to 2 cycles per frame), 8 for Blackman (up to 4).
// Frames at that hop weigh every sample alike, so the mean of their
// Parseval powers is the mean square of the samples they cover.
int level_hop_divisor(WindowKind kind);

// Half-width in bins of the window's main lobe (its first zero): how far a
// tone spreads into its neighbours.
int window_lobe_bins(WindowKind kind);

// The power one bin of a transform of n points shows for a full-scale sine
// (amplitude 1) at that bin's centre, with a window whose values sum to
// window_sum: (window_sum / 2)^2, divided by n^2 in mode 2 (forward 1/n).
// Dividing a board power by it gives the power relative to full scale.
double full_scale_power(double window_sum, int n, int mode);

// The power one bin shows for a one-sided power spectral density of 1/2 per
// Hz (a full-scale sine's power in each Hz): rate * window_energy / 4, with
// window_energy the sum of w^2, divided by n^2 in mode 2. Noise of variance
// s^2 reads 4 s^2 / rate of it in every bin: the bin's power over the
// window's equivalent noise bandwidth rate * sum w^2 / (sum w)^2, relative
// to full scale.
double full_scale_density(double window_energy, double rate, int n, int mode);

// How a window spreads a tone over the bins, from the window decimated to at
// most 512 points (which keeps its shape in bins up to 128 bins out).
// response_db(nu): |W(nu)|^2 / |W(0)|^2 in dB, nu bins from the tone.
// leakage_db(d): the highest response at nu >= d (the sidelobe envelope),
// held constant beyond 128 bins.
class WindowShape {
  public:
    explicit WindowShape(const std::vector<double>& window);
    double response_db(double nu) const;
    double leakage_db(double d) const;
    // The mean power a real tone at position bins (0..n/2) puts into bin k
    // of the one-sided spectrum, relative to its power at its own centre:
    // |W(k - position)|^2 plus its mirror images at -position and
    // n - position, the half of the tone that the window folds across 0 Hz
    // and Nyquist (summed as powers: the phases that add them coherently
    // change from frame to frame).
    double tone_power(double k, double position, int n) const;

  private:
    std::vector<double> w_;
    std::vector<double> envelope_;  // every kStep bins from 0
};

// The vertex offset, in -0.5..0.5, of the parabola through the log powers of
// three neighbouring bins (each floored at 1e-30); 0 when they are flat.
double log_parabola(double left, double centre, double right);

// Peaks of a spectrum in dB (one value per bin): the interior bins above the
// bin before and not below the one after.
std::vector<int> local_maxima(const std::vector<double>& db);

// Peaks of a spectrum in dB (one value per bin) that include the two ends:
// as local_maxima, and bin 0 when above bin 1, the last bin when above the
// one before (a tone at or next to 0 Hz or Nyquist peaks there).
std::vector<int> spectrum_maxima(const std::vector<double>& db);

// How far peak k of db stands above its surroundings: its height above the
// higher of the lowest points either side before a higher bin or the edge.
// A side that reaches an end of db no more than edge_bins from k does not
// count (a tone's own lobe folds across 0 Hz and Nyquist there), unless
// neither side counts; so at an end only the side that holds bins counts.
double prominence(const std::vector<double>& db, int k, int edge_bins = 0);

// Sum of w[n]^2 over the table (n for no window).
double window_energy(const std::vector<float>& window);

bool is_power_of_two(long long n);
// Smallest power of two >= n (n >= 1), or 0 when that exceeds 2^30.
long long next_power_of_two(long long n);

// Inclusive range of bins 0..n/2 whose centre frequency k*rate/n lies in
// lo_hz <= f < hi_hz (f <= hi_hz when hi_hz reaches rate/2); a band of no
// width holds its nearest bin. Empty (from > to) when no bin lies in it.
struct BinRange {
    int from = 0;
    int to = -1;
    bool empty() const { return from > to; }
    int count() const { return empty() ? 0 : to - from + 1; }
};
BinRange band_bins(double lo_hz, double hi_hz, double rate, int n);

// Parses "LO:HI" in Hz; nullopt when malformed or LO > HI or negative.
// Whether LO lies below Nyquist is for the caller, who knows the rate.
struct Band {
    double lo_hz = 0.0;
    double hi_hz = 0.0;
};
std::optional<Band> parse_band(std::string_view text);

// Octave (fraction 1) or one-third-octave (fraction 3) bands with the
// base-10 centre frequencies fm = 1000 Hz * 10^(3x/(10*fraction)) and edges
// fm * 10^(-+3/(20*fraction)), from the 16 Hz octave (20 Hz third) up to the
// last band whose centre lies below rate/2; its top edge is clipped to
// rate/2. Each holds the bins of band_bins, so no bin is in two bands. A
// band of fewer than two bins is merged into its upper neighbour (the top
// band into its lower one); merged is then set and nominal names both.
struct StandardBand {
    double lo_hz = 0.0, hi_hz = 0.0;
    std::string name;  // the nominal centre(s) in Hz: "1000", or "31.5+63" when merged
    BinRange bins;
    bool merged = false;
};
std::vector<StandardBand> standard_bands(double rate, int n, int fraction);

// The nominal centre frequency of the third-octave band x (fm = 1000 Hz *
// 10^(x/10)): 1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000 times
// a power of ten.
double nominal_centre(int x);

// Decimals that tell frequencies apart at a bin width of bin_hz.
int frequency_decimals(double bin_hz);

// A number in text, surrounding blanks and a leading '+' allowed; false
// unless the whole text is one finite number.
bool parse_double(std::string_view text, double& out);

// Signal RMS of the components inside a band whose one-sided level is
// level: the sqrt of summed |X[k]|^2 with bins 0 and n/2 at half weight
// (they have no mirror bin; audio_analysis.h's counted_once), for a transform of n points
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
