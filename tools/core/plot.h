// plot.h - figures drawn with cairo: line plots and colour-mapped images
// with labelled axes, saved as PNG.
#ifndef ZADADOR_TOOLS_PLOT_H
#define ZADADOR_TOOLS_PLOT_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;

namespace zt {

struct Rgb {
    double r = 0.0, g = 0.0, b = 0.0;
};

enum class ColourMap { inferno, viridis, grey };

// The colour for t in 0..1 (clamped).
Rgb map_colour(ColourMap map, double t);

// Round tick positions covering lo..hi, about target of them (steps of
// 1, 2 or 5 times a power of ten). Empty for a non-finite or empty range.
std::vector<double> nice_ticks(double lo, double hi, int target);

// A tick label: the shortest decimal that tells the ticks apart.
std::string tick_label(double value, double step);

struct Box {
    double x = 0.0, y = 0.0, w = 0.0, h = 0.0;
};

struct Series {
    std::vector<double> x, y;
    Rgb colour{0.12, 0.35, 0.65};
    double width = 1.4;
    std::string label;  // shown in a legend when any series has one
};

struct Marker {
    double x = 0.0, y = 0.0;
    std::string text;
    Rgb colour{0.85, 0.15, 0.1};
};

struct LinePlot {
    std::string title, x_label, y_label;
    std::vector<Series> series;
    std::vector<Marker> markers;
    std::optional<double> x_min, x_max, y_min, y_max;  // default: the data's range
    bool log_x = false;  // a logarithmic x axis; x values at or below 0 are left out
};

// Tick positions for a logarithmic axis over lo..hi (lo > 0): 1, 2 and 5
// times the powers of ten in it when it spans at most four decades, the
// powers of ten alone beyond. Empty for a range that is not positive.
std::vector<double> log_ticks(double lo, double hi);

// values[row * cols + col]; row 0 is drawn at the bottom (y_lo) unless
// top_down, column 0 at the left (x_lo). The extents are those of the cell
// edges: evenly spaced, or the cols + 1 increasing x_edges when given. The x
// axis spans x_min..x_max when given (default: the cells' extent); where no
// cell lies, the plot shows the background colour.
//
// The cells are drawn at the plot's own pixels: a pixel shows the largest
// value of the cells whose centres lie in it, or, where cells are wider
// than pixels, the value of the cell under its centre. So a cell that holds
// a peak is seen at its level whatever the sizes.
struct HeatMap {
    int cols = 0, rows = 0;
    std::vector<float> values;
    double x_lo = 0.0, x_hi = 1.0, y_lo = 0.0, y_hi = 1.0;
    std::vector<double> x_edges;         // empty: cols cells evenly over x_lo..x_hi
    std::optional<double> x_min, x_max;  // the axis; default x_lo..x_hi
    Rgb background{0.82, 0.82, 0.82};
    double v_lo = 0.0, v_hi = 1.0;  // colour range
    ColourMap map = ColourMap::inferno;
    bool top_down = false;  // row 0 at the top (y_lo there), as in an image
    int levels = 0;         // > 1: colours in that many steps, as contour bands
    std::string title, x_label, y_label, bar_label;  // no colour bar when bar_label is empty
    std::vector<Marker> markers;                     // in data coordinates
};

// The plot area (inside the axes) that draw_heat_map gives a heat map in
// box, with or without a colour bar.
Box heat_map_area(const Box& box, bool colour_bar);

void draw_line_plot(cairo_t* cr, const Box& box, const LinePlot& plot);
void draw_heat_map(cairo_t* cr, const Box& box, const HeatMap& map);
// A line of text, left-aligned at (x, y) (baseline).
void draw_text(cairo_t* cr, double x, double y, const std::string& text, double size = 12.0,
               bool bold = false, Rgb colour = {0.1, 0.1, 0.1});

// Makes a white width x height figure, lets draw paint it and writes it as a
// PNG (8-bit RGB). Throws ToolError when the file cannot be written.
void save_figure(const std::string& path, int width, int height,
                 const std::function<void(cairo_t*)>& draw);

}  // namespace zt

#endif
