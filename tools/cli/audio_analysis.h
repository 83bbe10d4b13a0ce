// audio_analysis.h - spectral work on sound done on the board through the
// library: framed spectra, band levels and peak search.
#ifndef ZADADOR_TOOLS_AUDIO_ANALYSIS_H
#define ZADADOR_TOOLS_AUDIO_ANALYSIS_H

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
