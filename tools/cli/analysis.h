// analysis.h - spectral work done on the board through the library: framed
// spectra, band levels, peak search and image cross-correlation.
#ifndef ZADADOR_TOOLS_ANALYSIS_H
#define ZADADOR_TOOLS_ANALYSIS_H

#include <functional>
#include <vector>

#include "board.h"
#include "image_io.h"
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

// ZOBAR_OverAll / ZOBAR_POverAll of that spectrum.
double overall_level(const std::vector<float>& spectrum);
double band_level(const std::vector<float>& spectrum, int from, int to);

// Peaks of a mean power spectrum (bins 0..n/2 of a transform of
// window.size() points): the local maxima of its log power that stand at
// least prominence_db above their surroundings and above the window's
// sidelobes of any stronger peak, each measured from its own main lobe (the
// bins within lobe bins of it), strongest first; then those below
// threshold_dbfs or within min_distance_bins of a stronger one are dropped.
//
// The fractional bin is the board's ZOBAR_PeakScan of the peak's three
// bins (the vertex of the parabola through their log powers); the level is
// ZOBAR_POverAll over the lobe, divided by the share of a tone's energy the
// window puts into those bins at that position, so that a sine reads its
// own level wherever it lies between bins. window holds the weights each
// sample of the frame had (zero where a short signal was padded).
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

// Cross-correlation of two n x n images (row-major, n*n values) on the
// board: both transformed by ZOBAR_2D_Rfft, then ZOBAR_2D_Cross_corr. Each
// image has its mean removed first.
//
// Content is the part of each square that holds picture (top-left,
// zero-padded beyond). A lag at which the pictures overlap in fewer pixels
// sums fewer products, which would pull a broad peak towards zero shift;
// each lag is therefore scaled by content area / overlap, and lags
// overlapping in less than half of A are left out.
struct Correlation {
    int n = 0;
    std::vector<float> surface;       // n*n, natural order: index (dy, dx) mod n
    int peak_y = 0, peak_x = 0;       // signed shift of B against A
    double sub_y = 0.0, sub_x = 0.0;  // parabola-refined
    double strength = 0.0;            // normalised: 1 for identical content
};
struct Extent {
    int width = 0, height = 0;
};
// phase: both spectra are divided by their magnitudes before the
// correlation (phase correlation), which turns the peak of a pure
// translation into a single sharp point whatever the pictures' texture;
// strength is then the peak's height (1 for a perfect translation).
Correlation cross_correlate(Board& board, const std::vector<float>& a, const std::vector<float>& b,
                            int n, Extent content_a, Extent content_b, bool phase = false);

// Where image B, smaller than A in at least one direction and larger in
// none, lies inside A: the offset (x, y) of B's top-left pixel in A. Only
// offsets at which B lies wholly inside A count (0..A.width - B.width and
// 0..A.height - B.height), so nothing wraps round. Both images are
// transformed at n x n (n at least A's larger edge) by ZOBAR_2D_Rfft, B
// with its mean removed and zero-padded, then ZOBAR_2D_Cross_corr.
//
// plain: the surface is the Pearson coefficient of B against the window of
// A under it, A's local mean and variance taken from running sums, so it
// lies in -1..1. phase: both spectra are divided by their magnitudes; the
// surface is the phase-correlation height, which the padding lowers below
// the 1 of a perfect translation of equal images. pearson is the Pearson
// coefficient at the found offset either way.
struct PatchMatch {
    int cols = 0, rows = 0;      // offsets 0..cols-1 across, 0..rows-1 down
    std::vector<float> surface;  // rows * cols, row-major
    int y = 0, x = 0;            // the best offset
    double sub_y = 0.0, sub_x = 0.0;
    double strength = 0.0;  // the surface at the best offset
    double pearson = 0.0;
};
PatchMatch find_patch(Board& board, const GreyImage& a, const GreyImage& b, int n, bool phase);

// The Pearson coefficient of B's pixels (bx, by) against A's (bx + x,
// by + y), over the pixels both images hold; 0 when either part is flat or
// they do not meet.
double pearson_at(const GreyImage& a, const GreyImage& b, int y, int x);

// For each circular lag s in 0..n-1, how many x in [0, a) have
// (x + s) mod n in [0, b).
std::vector<int> overlap_1d(int n, int a, int b);

}  // namespace zt

#endif
