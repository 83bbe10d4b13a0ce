// image_match.h - image work done on the board through the library: the
// cross-correlation of two images and the search for a patch inside an image,
// each with a confidence that says whether its answer can be trusted.
#ifndef ZADADOR_TOOLS_IMAGE_MATCH_H
#define ZADADOR_TOOLS_IMAGE_MATCH_H

#include <vector>

#include "board.h"
#include "image_io.h"
#include "output.h"

namespace zt {

// ---- Confidence ----
//
// A match is trusted when all of these hold:
// - pearson: the Pearson coefficient of the two pictures' pixels where the
//   match puts them on each other, at least kMinPearson. It is measured on
//   the pixels themselves, so it means the same for every method.
// - psr: the peak-to-sidelobe ratio of the surface, (peak - mean) / standard
//   deviation of the surface outside the (2 kSidelobeGap + 1)^2 cells around
//   the peak, at least kMinPsr: the peak stands out from the other offsets.
// - runner_up: the Pearson coefficient at the surface's best local maximum
//   outside that square (a position of its own, not the flank of the
//   peak), at least kMinMargin below pearson: no other position fits nearly
//   as well. In a smooth picture a small patch fits many places by
//   chance; then no answer is trusted.
// A surface with fewer than kMinSidelobeCells cells outside the square has
// neither psr nor runner_up (NaN), and pearson decides alone.
inline constexpr double kMinPearson = 0.9;
inline constexpr double kMinPsr = 3.0;
inline constexpr double kMinMargin = 0.05;
inline constexpr int kSidelobeGap = 5;
inline constexpr int kMinSidelobeCells = 16;

struct Confidence {
    double pearson = 0.0;
    double psr = 0.0;        // NaN when not measured
    double runner_up = 0.0;  // NaN when not measured
    bool reliable() const;
};

// An image with no texture: the standard deviation of its grey levels under
// half of one 8-bit level. Nothing in it can be registered.
bool is_flat(const GreyImage& image);

// ---- Same-size images ----

// Cross-correlation of two n x n images (row-major, n*n values) on the
// board: both transformed by ZOBAR_2D_Rfft, then ZOBAR_2D_Cross_corr. Each
// image has its mean removed first.
//
// Content is the part of each square that holds picture (top-left,
// zero-padded beyond). A lag at which the pictures overlap in fewer pixels
// sums fewer products, which would pull a broad peak towards zero shift;
// each lag is therefore scaled by content area / overlap, and lags
// overlapping in less than half of A are left out (0 in the surface, and
// not counted in the PSR).
struct Correlation {
    int n = 0;
    std::vector<float> surface;       // n*n, natural order: index (dy, dx) mod n
    int peak_y = 0, peak_x = 0;       // signed shift of B against A
    double sub_y = 0.0, sub_x = 0.0;  // parabola-refined
    double strength = 0.0;            // normalised: 1 for identical content
    double psr = 0.0;                 // of the surface, circularly around the peak
    int next_y = 0, next_x = 0;       // the best shift outside the peak's square
    bool has_next = false;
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

// The same for two images of any size placed top-left in n x n (cropped
// beyond n), each with its own mean removed; with taper each is faded
// towards its edges (a Hann window on each axis), so that the pictures'
// borders do not correlate with each other at zero shift. Works in the two
// transform buffers only. progress (may be null) counts 4 steps.
Correlation cross_correlate(Board& board, const GreyImage& a, const GreyImage& b, int n, bool phase,
                            bool taper, Progress* progress = nullptr);

// ---- A smaller image inside a larger one ----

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
// the 1 of a perfect translation of equal images. automatic: both, and the
// one whose offset has the higher Pearson coefficient (then the higher PSR)
// is kept: plain finds small patches that phase correlation misses, phase
// gives the sharper peak on large ones.
enum class MatchMethod { automatic, plain, phase };
const char* method_name(MatchMethod m);

struct PatchMatch {
    int cols = 0, rows = 0;      // offsets 0..cols-1 across, 0..rows-1 down
    std::vector<float> surface;  // rows * cols, row-major
    int y = 0, x = 0;            // the best offset
    double sub_y = 0.0, sub_x = 0.0;
    double strength = 0.0;                    // the surface at the best offset
    MatchMethod method = MatchMethod::plain;  // the surface's (never automatic)
    Confidence confidence;
};
// progress (may be null) counts patch_steps(method) steps.
PatchMatch find_patch(Board& board, const GreyImage& a, const GreyImage& b, int n,
                      MatchMethod method, Progress* progress = nullptr);
int patch_steps(MatchMethod method);

// The Pearson coefficient of B's pixels (bx, by) against A's (bx + x,
// by + y), over the pixels both images hold; 0 when either part is flat or
// they do not meet.
double pearson_at(const GreyImage& a, const GreyImage& b, int y, int x);

// The peak-to-sidelobe ratio of a cols x rows surface around its cell
// (x, y), over the cells outside the square of kSidelobeGap cells on each
// side of it (measured circularly when circular). NaN when fewer than
// kMinSidelobeCells are left or they do not vary. best_outside, when not
// null, receives the index of the highest of those cells that is a local
// maximum (or -1).
double peak_to_sidelobe(const std::vector<float>& surface, int cols, int rows, int x, int y,
                        bool circular, long long* best_outside = nullptr);

// For each circular lag s in 0..n-1, how many x in [0, a) have
// (x + s) mod n in [0, b).
std::vector<int> overlap_1d(int n, int a, int b);

}  // namespace zt

#endif
