// audio_analysis.h - spectral work on sound done on the board through the
// library: framed spectra, band levels and peak search.
#ifndef ZADADOR_TOOLS_AUDIO_ANALYSIS_H
#define ZADADOR_TOOLS_AUDIO_ANALYSIS_H

#include <cstddef>
#include <functional>
#include <vector>

#include "board.h"
#include "output.h"

namespace zt {

// Gives the next frame of board.size() samples; false when there are none.
using NextFrame = std::function<bool(std::vector<float>&)>;

// Frames hop apart from samples held in memory, as FrameReader does for files.
NextFrame frames_of(const std::vector<float>& samples, std::size_t n, std::size_t hop);

// Loads a window (ZOBAR_SetWindow; an empty table ejects it) and a filter
// (ZOBAR_SetFilter; empty loads none) for the current size.
void load_tables(const std::vector<float>& window, const std::vector<float>& filter);

// The board's spectra of frames of n real samples. The board has two paths
// for them: the real one (ZOBAR_Rfft, ZOBAR_R_Power, ZOBAR_R_Logpower),
// which sends each sample in a driver call of its own, and the complex one
// (ZOBAR_Cfft, ZOBAR_C_Power, ZOBAR_C_Logpower) given the frame with zero
// imaginary parts, which sends it in one block (26 driver calls instead of
// 544 at n = 512). The board program's numerics are its own, so before the
// first frame of each kind a fixed test frame goes through both paths, and
// the complex path is used only when its answer equals the real path's bit
// for bit; else every frame takes the real path. The window and filter in
// use must be loaded before the first frame. Buffers are made once.
//
// ZADADOR_REAL_PATH=1 in the environment keeps every frame on the real path
// (a diagnostic: the outputs are the same either way).
class FrameSpectra {
  public:
    explicit FrameSpectra(int n);

    // ZOBAR_R_Logpower / ZOBAR_R_Power of frame[0..n-1]: n/2+1 values, valid
    // until the next call.
    const float* log_power(const float* frame);
    const float* power(const float* frame);
    // ZOBAR_Rfft of frame[0..n-1]: 2n floats, n interleaved complex values.
    const float* spectrum(const float* frame);

    // Whether each kind's frames take the complex path (false before the
    // kind's first frame).
    struct Paths {
        bool log_power = false, power = false, spectrum = false;
    };
    Paths complex_paths() const;

    // The frame that decides the path: a chirp with noise and a DC offset,
    // fixed for every n.
    static std::vector<float> test_frame(int n);

  private:
    enum class Path { undecided, real, complex };
    using Op = int (*)(float*);
    const float* run(Path& path, Op real_op, Op complex_op, const char* real_name,
                     const char* complex_name, std::size_t compared, const float* frame);
    void send_real(Op op, const char* name, const float* frame);
    void send_complex(Op op, const char* name, const float* frame);

    int n_;
    bool force_real_;
    std::vector<float> data_;
    Path log_power_ = Path::undecided, power_ = Path::undecided, spectrum_ = Path::undecided;
};

// Adds the n/2+1 bins of a power spectrum, or |X[k]|^2 of the interleaved
// spectrum's bins 0..n/2, to power (power.size() bins), in double.
void add_power(const float* bins, std::vector<double>& power);
void add_spectrum_power(const float* spectrum, std::vector<double>& power);

// Mean over frames of the board's power spectrum (ZOBAR_R_Power): n/2+1 bins.
struct MeanSpectrum {
    std::vector<double> power;
    long long frames = 0;
};
MeanSpectrum mean_power(Board& board, const NextFrame& next, Progress* progress);

// Mean over frames of |X[k]|^2 from the board's forward transform
// (ZOBAR_Rfft), k = 0..n/2; the measures below work on it.
MeanSpectrum mean_rfft_power(Board& board, const NextFrame& next, Progress* progress);

// The board's log-power spectrum (ZOBAR_R_Logpower) of each frame, n/2+1
// values per frame.
std::vector<std::vector<float>> log_power_frames(Board& board, const NextFrame& next,
                                                 Progress* progress, long long max_frames);

// A spectrum of bins 0..n/2 with magnitude sqrt(power[k]), laid out as the
// band measures and the peak scan take it (2n+4 floats).
std::vector<float> magnitude_spectrum(const std::vector<double>& power, int n);

// ZOBAR_OverAll / ZOBAR_POverAll of that spectrum: the sqrt of its summed
// |X[k]|^2 over all bins or bins from..to.
double overall_level(const std::vector<float>& spectrum);
double band_level(const std::vector<float>& spectrum, int from, int to);

// A level of bins from..to of the power spectrum (bins 0..n/2) it was made
// from, with bins 0 and n/2 at half weight: doubled, as band_rms does for the mirror bins of a real
// signal, it counts them once, so that a band's power is the power of the signal in it (Parseval)
// and a component at 0 Hz or Nyquist is not counted twice.
double counted_once(const std::vector<double>& power, double level, int from, int to);

// Prominences are reported up to this many dB: beyond it lies the rounding
// of the board's single-precision arithmetic (about 140 dB below a
// full-scale bin), not the signal, and a tone on a bin centre of a
// rectangular window, whose neighbours are exact zeros, would read 300 dB.
inline constexpr double kProminenceCeiling = 150.0;

// Peaks of a mean power spectrum (bins 0..n/2 of a transform of
// window.size() points): the local maxima of its log power (bin 0 and n/2
// included) that stand at
// least prominence_db above their surroundings and above the window's
// sidelobes of any stronger peak, each measured from its own main lobe (the
// bins within lobe bins of it), strongest first; then those below
// threshold_dbfs or within min_distance_bins of a stronger one are dropped.
//
// The fractional bin is the board's ZOBAR_PeakScan of the peak's three
// bins (the vertex of the parabola through their log powers); for a peak
// whose lobe reaches 0 Hz or Nyquist, the position whose lobe and mirror
// image (WindowShape::tone_power) fit the lobe's bins best. The level is
// ZOBAR_POverAll over the lobe, divided by the share of a tone's energy the
// window puts into those bins at that position (its mirror image
// included), so that a sine reads its own level wherever it lies between
// bins. window holds the weights each sample of the frame had (zero where
// a short signal was padded). Prominences are at most kProminenceCeiling.
struct PeakSearch {
    int count = 1;
    double threshold_dbfs = -1e300;  // the quietest peak reported
    double min_distance_bins = 0.0;  // a peak this close to a stronger one is dropped
    double prominence_db = 6.0;
};
struct Peak {
    double bin = 0.0;
    double level = 0.0;  // sqrt of the tone's summed |X[k]|^2, as ZOBAR_POverAll gives it
    double dbfs = 0.0;
    double prominence_db = 0.0;
};
std::vector<Peak> find_peaks(const std::vector<double>& power, const std::vector<double>& window,
                             int lobe, int mode, const PeakSearch& search);

}  // namespace zt

#endif
