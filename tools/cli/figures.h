// figures.h - the plots more than one command draws: a spectrum as a line
// plot, a spectrogram and a correlation surface as heat maps.
#ifndef ZADADOR_TOOLS_FIGURES_H
#define ZADADOR_TOOLS_FIGURES_H

#include <string>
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

// Columns of n/2+1 values (bins), each spanning seconds_per_column; the
// colour range is range below the top rounded up to 10.
HeatMap spectrogram_map(const std::vector<std::vector<float>>& columns, double rate, int n,
                        double seconds_per_column, double range, std::string title,
                        std::string bar_label);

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
