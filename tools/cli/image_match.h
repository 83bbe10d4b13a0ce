// image_match.h - image work done on the board through the library: the
// cross-correlation of two images and the search for a patch inside an image.
#ifndef ZADADOR_TOOLS_IMAGE_MATCH_H
#define ZADADOR_TOOLS_IMAGE_MATCH_H

#include <vector>

#include "board.h"
#include "image_io.h"

namespace zt {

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
