// figures.h - the plots more than one command draws: a spectrum as a line
// plot, a spectrogram and a correlation surface as heat maps.
#ifndef ZADADOR_TOOLS_FIGURES_H
#define ZADADOR_TOOLS_FIGURES_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio_analysis.h"
#include "image_match.h"
#include "plot.h"

namespace zt {

// One value per bin 0..n/2 of a transform of n points at rate, against
// frequency. With range > 0 the y axis shows at most range below the top.
Series spectrum_series(const std::vector<double>& values, double rate, int n);
LinePlot spectrum_plot(std::string title, std::string y_label, double rate,
                       std::vector<Series> series, double range);

// The axes a user chose for a spectrum plot: y from lo to hi (lo < hi), and
// a logarithmic frequency axis from bin 1 (rate/n) to rate/2, which leaves
// out bin 0 (from n = 4; at n = 2 the axis stays linear).
struct SpectrumAxes {
    std::optional<std::pair<double, double>> y_range;
    bool log_frequency = false;
};
void set_spectrum_axes(LinePlot& plot, const SpectrumAxes& axes, double rate, int n);

// "LO:HI" with finite LO < HI; nullopt otherwise.
std::optional<std::pair<double, double>> parse_y_range(const std::string& text);

// A spectrogram's frames reduced to image columns, each the maximum of
// group neighbouring frames, so that a short event keeps its level. With
// the number of frames known (expected >= 0), group is ceil(frames /
// max_columns) from the start; for a stream of unknown length it starts at
// 1 and doubles, with neighbouring columns merged, whenever the columns pass
// max_columns.
class SpectrogramColumns {
  public:
    SpectrogramColumns(int bins, long long expected, int max_columns);

    // One frame's levels, bins of them.
    void add(const std::vector<float>& levels);

    // The columns, the last one possibly of fewer frames.
    std::vector<std::vector<float>> finish();

    long long group() const { return group_; }

  private:
    static constexpr float kFloor = -1e30f;
    void merge();

    std::size_t max_;
    bool fixed_;
    long long group_ = 1;
    long long in_current_ = 0;
    std::vector<float> current_;
    std::vector<std::vector<float>> columns_;
};

// Where a spectrogram's frames lie in time: frame i covers samples i*hop to
// i*hop + n and is drawn at its centre, (i*hop + n/2) / rate, hop wide; the
// time axis spans the signal, 0 to samples / rate. A signal shorter than a
// frame is one frame, drawn over the whole axis.
struct FrameTimes {
    double rate = 1.0;
    int n = 2;
    double hop = 1.0;      // samples between frame starts
    long long frames = 0;  // frames analysed
    long long group = 1;   // frames per column
    double samples = 0.0;  // the signal's length
    bool short_signal = false;
    long long first = 0;  // the file's frame index of the first frame analysed
    // The time axis, when it spans less than the signal (an interval):
    // axis_lo..axis_hi seconds; axis_hi < 0 for the whole signal.
    double axis_lo = 0.0, axis_hi = -1.0;
};

// Columns of n/2+1 values (bins), each of times.group frames (the last
// possibly fewer); the colour range is range below the top rounded up to 10.
HeatMap spectrogram_map(const std::vector<std::vector<float>>& columns, const FrameTimes& times,
                        double range, std::string title, std::string bar_label);
// The same for columns of one frame each, hop seconds_per_column apart,
// over a signal that ends with the last frame.
HeatMap spectrogram_map(const std::vector<std::vector<float>>& columns, double rate, int n,
                        double seconds_per_column, double range, std::string title,
                        std::string bar_label);

// Spectrogram figures: their default and limits in pixels.
inline constexpr int kSpectrogramWidth = 1000, kSpectrogramHeight = 520;
inline constexpr int kMinFigureWidth = 320, kMaxFigureWidth = 8192;
inline constexpr int kMinFigureHeight = 240, kMaxFigureHeight = 8192;

// The width in pixels of a spectrogram's plot area in a figure width wide:
// the number of columns that shows every column at one pixel.
int spectrogram_plot_width(int width);

// One or more spectrogram maps (one per channel, say) stacked from the top
// of box down, each the same share of its height.
void draw_spectrograms(cairo_t* cr, const Box& box, const std::vector<HeatMap>& maps);

// The correlation surface of a translation, zero shift in the middle, scaled
// so that its peak reads c.strength; a marker at the peak, labelled (dx, dy). bar_label names
// the quantity.
HeatMap correlation_map(const Correlation& c, const std::string& title,
                        const std::string& bar_label = "correlation (peak = strength)");

// The surface of a search for a patch, over its offsets in the larger
// image; a marker at the best one.
HeatMap patch_map(const PatchMatch& p, const std::string& title, const std::string& bar_label);

// The cells of map within radius cells of the data point (x, y), at one
// cell per cell: the neighbourhood of a peak that a scaled-down drawing of
// the whole surface loses. Keeps the colour range, labels and markers.
HeatMap neighbourhood(const HeatMap& map, double x, double y, int radius);

// A surface and the neighbourhood of its peak side by side, width x height.
void draw_surface_and_zoom(cairo_t* cr, const HeatMap& full, const HeatMap& zoom, double width,
                           double height);

}  // namespace zt

#endif
