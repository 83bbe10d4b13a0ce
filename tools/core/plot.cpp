/*
 * Draws line plots and heat maps onto a cairo context and saves figures as PNG through libpng.
 * save_figure creates a white image surface, hands a context on it to the caller's draw function,
 * then checks the surface and passes its pixels to the encoder. Within that function,
 * draw_line_plot and draw_heat_map cut a plot area out of the given box, build a Range for each
 * axis, and use Range::map to turn data values into coordinates for axes, curves, cells and
 * markers alike. The cairo context carries shared state: font, colour and line width stay set
 * after a helper returns, so each drawing step sets what it needs first. Clips and rotations are
 * instead wrapped in cairo_save and cairo_restore.
 */
#include "plot.h"

#include <cairo.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <utility>

#include "errors.h"

namespace zt {
namespace {

using Stops = std::array<std::array<double, 3>, 9>;

// Nine samples of each map, evenly spaced, interpolated linearly.
constexpr Stops kInferno = {{{0, 0, 4},
                             {31, 12, 72},
                             {85, 15, 109},
                             {136, 34, 106},
                             {186, 54, 85},
                             {227, 89, 51},
                             {249, 140, 10},
                             {249, 201, 50},
                             {252, 255, 164}}};
constexpr Stops kViridis = {{{68, 1, 84},
                             {71, 44, 122},
                             {59, 81, 139},
                             {44, 113, 142},
                             {33, 144, 141},
                             {39, 173, 129},
                             {92, 200, 99},
                             {170, 220, 50},
                             {253, 231, 37}}};

constexpr double kFont = 11.0;
const Rgb kInk{0.15, 0.15, 0.15};
const Rgb kGrid{0.88, 0.88, 0.88};

void set_colour(cairo_t* cr, Rgb c) {
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

void set_font(cairo_t* cr, double size, bool bold) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

// Measures the advance, not the inked extent, so spaces at the ends count. The result depends on
// the font currently selected, so set_font must come first.
double text_width(cairo_t* cr, const std::string& text) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    return e.x_advance;
}

// Text centred on x, or right-aligned at x, with its baseline at y.
void text_at(cairo_t* cr, double x, double y, const std::string& text, double align) {
    // align is the share of the text's width that lies left of x: for a text 40 wide, 0.5 starts
    // it 20 to the left, 1.0 starts it 40 to the left and 0.0 starts it at x itself.
    cairo_move_to(cr, x - align * text_width(cr, text), y);
    cairo_show_text(cr, text.c_str());
}

// A linear axis range. lo may be greater than hi, which simply turns the axis round; a top-down
// heat map relies on this.
struct Range {
    double lo, hi;
    // Maps lo to a and hi to b, and extrapolates outside them. Vertical axes pass the bottom edge
    // as a, because cairo's y grows downwards: with 10..20 mapped onto 300..100, the value 15
    // lands at 200. A range of zero width gives the middle rather than dividing by zero.
    double map(double v, double a, double b) const {
        return hi != lo ? a + (v - lo) / (hi - lo) * (b - a) : (a + b) / 2.0;
    }
};

// Gives a range that can be drawn when the data has no extent. A limit that is not finite, as when
// there is no usable data, yields 0..1; a single value of 20 yields 18..22, and a single 0 yields
// -1..1.
Range padded(double lo, double hi) {
    if (!std::isfinite(lo) || !std::isfinite(hi)) {
        return {0.0, 1.0};
    }
    if (hi <= lo) {
        const double d = lo == 0.0 ? 1.0 : std::fabs(lo) * 0.1;
        return {lo - d, hi + d};
    }
    return {lo, hi};
}

// Frame, grid, ticks and labels of a plot area; returns nothing, draws
// around area.
// log_x: xr is in log10 of the values, and the x ticks are log_ticks.
void draw_axes(cairo_t* cr, const Box& area, Range xr, Range yr, const std::string& title,
               const std::string& x_label, const std::string& y_label, bool grid,
               bool log_x = false) {
    set_font(cr, kFont, false);
    // The tick functions need lo below hi, so a reversed range is put in order here; only the
    // mapping below sees the direction. A log range is raised back to plain values, since
    // log_ticks works on those.
    const auto xt = log_x ? log_ticks(std::pow(10.0, std::min(xr.lo, xr.hi)),
                                      std::pow(10.0, std::max(xr.lo, xr.hi)))
                          : nice_ticks(std::min(xr.lo, xr.hi), std::max(xr.lo, xr.hi),
                                       std::max(2, static_cast<int>(area.w / 90)));
    // One tick is aimed at for about every 45 units of height, and every 90 of width above, with
    // at least two: an area 450 high asks for 10.
    const auto yt = nice_ticks(std::min(yr.lo, yr.hi), std::max(yr.lo, yr.hi),
                               std::max(2, static_cast<int>(area.h / 45)));
    const double xstep = xt.size() > 1 ? xt[1] - xt[0] : 1.0;
    const double ystep = yt.size() > 1 ? yt[1] - yt[0] : 1.0;
    cairo_set_line_width(cr, 1.0);
    for (double v : xt) {
        // v stays the plain value for the label, while its position on a log axis comes from its
        // log10, the unit xr is in.
        const double at = log_x ? std::log10(v) : v;
        // Rounding and adding a half puts a line of width 1 on the middle of a pixel at scale 1.
        // On a whole coordinate it would smear over two pixels.
        const double px = std::round(xr.map(at, area.x, area.x + area.w)) + 0.5;
        if (grid) {
            set_colour(cr, kGrid);
            cairo_move_to(cr, px, area.y);
            cairo_line_to(cr, px, area.y + area.h);
            cairo_stroke(cr);
        }
        set_colour(cr, kInk);
        cairo_move_to(cr, px, area.y + area.h);
        cairo_line_to(cr, px, area.y + area.h + 4);
        cairo_stroke(cr);
        // Log ticks are not evenly spaced, so each tick passes itself as the step and gets the
        // decimals it needs: 0.2 is shown with one and 10 with none.
        text_at(cr, px, area.y + area.h + 16, tick_label(v, log_x ? v : xstep), 0.5);
    }
    for (double v : yt) {
        const double py = std::round(yr.map(v, area.y + area.h, area.y)) + 0.5;
        if (grid) {
            set_colour(cr, kGrid);
            cairo_move_to(cr, area.x, py);
            cairo_line_to(cr, area.x + area.w, py);
            cairo_stroke(cr);
        }
        set_colour(cr, kInk);
        cairo_move_to(cr, area.x - 4, py);
        cairo_line_to(cr, area.x, py);
        cairo_stroke(cr);
        text_at(cr, area.x - 7, py + 4, tick_label(v, ystep), 1.0);
    }
    set_colour(cr, kInk);
    cairo_rectangle(cr, std::round(area.x) + 0.5, std::round(area.y) + 0.5, std::round(area.w),
                    std::round(area.h));
    cairo_stroke(cr);
    text_at(cr, area.x + area.w / 2, area.y + area.h + 33, x_label, 0.5);
    // The rotation turns about the origin, so the origin is first moved to the label's centre. The
    // restore is needed to keep the title below upright and in place.
    cairo_save(cr);
    cairo_translate(cr, area.x - 50, area.y + area.h / 2);
    cairo_rotate(cr, -std::numbers::pi / 2);
    text_at(cr, 0, 0, y_label, 0.5);
    cairo_restore(cr);
    set_font(cr, kFont + 1.5, true);
    text_at(cr, area.x, area.y - 8, title, 0.0);
}

void draw_marker(cairo_t* cr, double px, double py, const Marker& m, const Box& area) {
    set_colour(cr, m.colour);
    cairo_set_line_width(cr, 1.6);
    // Showing text leaves a current point behind, and cairo_arc would join it to the circle with a
    // line. A new sub-path prevents that for a marker drawn after a labelled one.
    cairo_new_sub_path(cr);
    cairo_arc(cr, px, py, 4.0, 0, 2 * std::numbers::pi);
    cairo_stroke(cr);
    if (!m.text.empty()) {
        set_font(cr, kFont - 1.0, true);
        const double w = text_width(cr, m.text);
        double tx = px + 7;
        // The label sits right of the circle unless it would come within 2 of the area's right
        // edge; then it moves to the left side. The height is likewise limited, so that the clip
        // doesn't cut off a label near the top.
        if (tx + w > area.x + area.w - 2) {
            tx = px - 7 - w;
        }
        const double ty = std::max(py - 6, area.y + 12);
        // A light halo keeps the label readable on any background.
        cairo_move_to(cr, tx, ty);
        cairo_text_path(cr, m.text.c_str());
        cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
        cairo_set_line_width(cr, 3.0);
        cairo_stroke(cr);
        set_colour(cr, m.colour);
        // Stroking the halo cleared the path and its current point, so the position must be set
        // again. The halo goes first because its stroke would otherwise cover the letters.
        cairo_move_to(cr, tx, ty);
        cairo_show_text(cr, m.text.c_str());
    }
}

}  // namespace

Rgb map_colour(ColourMap map, double t) {
    // Written as a negated comparison so that NaN, for which every comparison is false, also
    // becomes 0. Without this, the conversion to an index below would be undefined.
    if (!(t >= 0.0)) {
        t = 0.0;
    }
    t = std::min(t, 1.0);
    if (map == ColourMap::grey) {
        return {t, t, t};
    }
    const Stops& s = map == ColourMap::inferno ? kInferno : kViridis;
    const double pos = t * 8.0;
    // Nine samples make eight intervals. The limit of 7 lets t = 1 use the last interval with f =
    // 1, rather than reading past the table; t = 0.5 gives pos 4 and f 0, which is exactly sample
    // 4.
    const int i = std::min(7, static_cast<int>(pos));
    const double f = pos - i;
    const auto& a = s[static_cast<std::size_t>(i)];
    const auto& b = s[static_cast<std::size_t>(i + 1)];
    return {(a[0] + f * (b[0] - a[0])) / 255.0, (a[1] + f * (b[1] - a[1])) / 255.0,
            (a[2] + f * (b[2] - a[2])) / 255.0};
}

// Picks the smallest step of 1, 2, 5 or 10 times a power of ten that is at least the range divided
// by target. For 0..10 with target 4, raw is 2.5 and mag is 1, so the step is 5 and the ticks are
// 0, 5 and 10.
std::vector<double> nice_ticks(double lo, double hi, int target) {
    std::vector<double> ticks;
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo) || target < 1) {
        return ticks;
    }
    const double raw = (hi - lo) / target;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = mag;
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        step = m * mag;
        if (step >= raw) {
            break;
        }
    }
    // The small allowance keeps a first tick that lies on lo: a quotient rounded to just above 3
    // would otherwise be raised to 4.
    const double first = std::ceil(lo / step - 1e-9) * step;
    // The bound keeps the list to 1000 ticks whatever target is. Each tick is computed from first
    // rather than added to the previous one, so rounding errors don't build up.
    for (int i = 0; i < 1000; ++i) {
        const double v = first + i * step;
        if (v > hi + step * 1e-9) {
            break;
        }
        // A tick that should be zero can come out as a tiny remainder such as 5e-17, which
        // tick_label would print in exponent form. It is replaced by an exact 0.
        ticks.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
    }
    return ticks;
}

std::string tick_label(double value, double step) {
    int decimals = 0;
    if (step > 0.0 && step < 1.0) {
        // The decimals follow from the step, so all ticks of a linear axis agree: a step of 0.05
        // gives 1.3, raised to 2. The allowance stops rounding from turning a step of 0.1 into two
        // decimals.
        decimals = std::min(9, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    }
    char text[64];
    // Very large and very small values switch to three significant digits, possibly with an
    // exponent. Zero is excluded from the small case, so it keeps the same decimals as its
    // neighbours.
    if (std::fabs(value) >= 1e7 || (value != 0.0 && std::fabs(value) < 1e-4)) {
        std::snprintf(text, sizeof text, "%.3g", value);
    } else {
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
    }
    return text;
}

// Leaves its font and colour selected on cr.
void draw_text(cairo_t* cr, double x, double y, const std::string& text, double size, bool bold,
               Rgb colour) {
    set_font(cr, size, bold);
    set_colour(cr, colour);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
}

namespace {

// Where a value lies on a line plot's x axis: itself, or its log10 on a
// logarithmic axis (not finite for values at or below 0, which are left out).
double x_position(const LinePlot& plot, double x) {
    if (!plot.log_x) {
        return x;
    }
    // NaN acts as the mark for "not on this axis": the range scan skips it and draw_series breaks
    // the line there.
    return x > 0.0 ? std::log10(x) : std::numeric_limits<double>::quiet_NaN();
}

// The axes' ranges: the plot's limits where it sets them, else the finite
// data's extent, with 5 % headroom above the data.
std::pair<Range, Range> line_plot_ranges(const LinePlot& plot) {
    // The limits start reversed at infinity, so the first usable point sets all four. If there is
    // none they stay infinite, and padded turns them into 0..1.
    double xlo = std::numeric_limits<double>::infinity(), xhi = -xlo, ylo = xlo, yhi = -xlo;
    for (const auto& s : plot.series) {
        // x and y may differ in length; the surplus of the longer one is ignored, here and in
        // draw_series alike.
        for (std::size_t i = 0; i < std::min(s.x.size(), s.y.size()); ++i) {
            const double x = x_position(plot, s.x[i]);
            if (std::isfinite(x) && std::isfinite(s.y[i])) {
                xlo = std::min(xlo, x);
                xhi = std::max(xhi, x);
                ylo = std::min(ylo, s.y[i]);
                yhi = std::max(yhi, s.y[i]);
            }
        }
    }
    const auto limit = [&](const std::optional<double>& v, double data) {
        // Limits on x are given as plain values, so on a log axis they are converted like the
        // data: an x_min of 100 becomes 2.
        return v ? x_position(plot, *v) : data;
    };
    const Range xr = padded(limit(plot.x_min, xlo), limit(plot.x_max, xhi));
    Range yr = padded(plot.y_min.value_or(ylo), plot.y_max.value_or(yhi));
    if (!plot.y_max) {
        // Applied after padded, so flat data gets headroom too: a constant 20 becomes 18..22 and
        // then 18..22.2. A y_max set by the plot is kept exactly, as the top of the axis.
        yr.hi += (yr.hi - yr.lo) * 0.05;
    }
    return {xr, yr};
}

// One series as a line, clipped by the caller. Several points per pixel
// column are reduced to their extremes; a point that is not finite (or not
// on a logarithmic axis) breaks the line.
void draw_series(cairo_t* cr, const Box& area, const LinePlot& plot, const Series& s, Range xr,
                 Range yr) {
    set_colour(cr, s.colour);
    cairo_set_line_width(cr, s.width);
    const std::size_t count = std::min(s.x.size(), s.y.size());
    bool pen = false;
    // col holds the column being collected, and -1e300 means none. cmin, cmax and clast are its
    // lowest, highest and latest values.
    double col = -1e300, cmin = 0, cmax = 0, clast = 0;
    // Adds the finished column to the path: down to its minimum, up to its maximum, then to its
    // last value, so that the line to the next column leaves from the right height. Values 3, 9, 5
    // in one column draw a stroke from 3 to 9 and go on from 5. pen tells whether the path already
    // has a starting point.
    auto flush = [&]() {
        if (col > -1e299) {
            const double a = yr.map(cmin, area.y + area.h, area.y);
            const double b = yr.map(cmax, area.y + area.h, area.y);
            const double c = yr.map(clast, area.y + area.h, area.y);
            if (!pen) {
                cairo_move_to(cr, col, a);
                pen = true;
            }
            cairo_line_to(cr, col, a);
            cairo_line_to(cr, col, b);
            cairo_line_to(cr, col, c);
        }
    };
    for (std::size_t i = 0; i < count; ++i) {
        const double x = x_position(plot, s.x[i]);
        if (!std::isfinite(x) || !std::isfinite(s.y[i])) {
            // The column collected so far must be added before it is discarded, and the path
            // stroked, so that the next finite point starts a separate line instead of bridging
            // the gap.
            flush();
            col = -1e300;
            if (pen) {
                cairo_stroke(cr);
            }
            pen = false;
            continue;
        }
        // Columns are half a unit wide: 100.2 falls into 100.0 and 100.3 into 100.5. Being rounded
        // to halves, equal columns compare exactly below.
        const double px = std::round(xr.map(x, area.x, area.x + area.w) * 2.0) / 2.0;
        // Far outliers are held within one axis height beyond the range. That keeps coordinates
        // moderate while the line still leaves the clipped area, though its slope towards such a
        // point changes.
        const double v = std::clamp(s.y[i], yr.lo - (yr.hi - yr.lo), yr.hi + (yr.hi - yr.lo));
        if (px != col) {
            flush();
            col = px;
            cmin = cmax = v;
        }
        cmin = std::min(cmin, v);
        cmax = std::max(cmax, v);
        clast = v;
    }
    // The last column has no successor to trigger its flush.
    flush();
    if (pen) {
        cairo_stroke(cr);
    }
}

// The labels of the series that have one, top right.
void draw_legend(cairo_t* cr, const Box& area, const std::vector<Series>& series) {
    double ly = area.y + 16;
    set_font(cr, kFont - 1.0, false);
    for (const auto& s : series) {
        if (s.label.empty()) {
            continue;
        }
        const double w = text_width(cr, s.label);
        // Leaves room for a line sample 22 long, a gap of 5, the text and a margin of 7 at the
        // right edge. The width is measured per label, so entries are placed individually and
        // their samples need not line up.
        const double lx = area.x + area.w - w - 34;
        cairo_set_source_rgba(cr, 1, 1, 1, 0.8);
        cairo_rectangle(cr, lx - 4, ly - 11, w + 36, 15);
        cairo_fill(cr);
        set_colour(cr, s.colour);
        cairo_set_line_width(cr, 2.0);
        cairo_move_to(cr, lx, ly - 4);
        cairo_line_to(cr, lx + 22, ly - 4);
        cairo_stroke(cr);
        set_colour(cr, kInk);
        cairo_move_to(cr, lx + 27, ly);
        cairo_show_text(cr, s.label.c_str());
        ly += 16;
    }
}

}  // namespace

// Tries the multiples over the whole decades that enclose the range and keeps those inside it. For
// 3..200 these are decades 0 to 3, and 5, 10, 20, 50, 100 and 200 remain.
std::vector<double> log_ticks(double lo, double hi) {
    std::vector<double> ticks;
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo > 0.0) || !(hi > lo)) {
        return ticks;
    }
    const int first = static_cast<int>(std::floor(std::log10(lo)));
    const int last = static_cast<int>(std::ceil(std::log10(hi)));
    // 1, 2 and 5 times each power of ten over a few decades; decades only
    // over many.
    const bool fine = last - first <= 4;
    for (int e = first; e <= last; ++e) {
        for (const double m : {1.0, 2.0, 5.0}) {
            if (m != 1.0 && !fine) {
                continue;
            }
            const double v = m * std::pow(10.0, e);
            // The relative tolerance keeps a tick that lies on a limit, which may have been
            // through log10 and pow in draw_axes and come back slightly off.
            if (v >= lo * (1 - 1e-9) && v <= hi * (1 + 1e-9)) {
                ticks.push_back(v);
            }
        }
    }
    return ticks;
}

void draw_line_plot(cairo_t* cr, const Box& box, const LinePlot& plot) {
    // The margins hold the tick labels, the axis labels and the title. They match those of
    // heat_map_area without a colour bar, so plots of both kinds in equal boxes line up.
    const Box area{box.x + 66, box.y + 26, box.w - 66 - 14, box.h - 26 - 44};
    if (area.w < 10 || area.h < 10) {
        return;
    }
    const auto [xr, yr] = line_plot_ranges(plot);
    // Axes go first, so that the grid lies beneath the curves, and before the clip, which would
    // cut off the ticks and labels outside the area.
    draw_axes(cr, area, xr, yr, plot.title, plot.x_label, plot.y_label, true, plot.log_x);
    cairo_save(cr);
    cairo_rectangle(cr, area.x, area.y, area.w, area.h);
    cairo_clip(cr);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (const auto& s : plot.series) {
        draw_series(cr, area, plot, s, xr, yr);
    }
    for (const auto& m : plot.markers) {
        draw_marker(cr, xr.map(x_position(plot, m.x), area.x, area.x + area.w),
                    yr.map(m.y, area.y + area.h, area.y), m, area);
    }
    cairo_restore(cr);
    draw_legend(cr, area, plot.series);
}

Box heat_map_area(const Box& box, bool colour_bar) {
    return {box.x + 66, box.y + 26, box.w - 66 - (colour_bar ? 86 : 14), box.h - 26 - 44};
}

namespace {

// The cells one pixel shows: first..last; first < 0 for none.
struct Span {
    int first = -1, last = -1;
};

// The cell edges of one axis of a map: its own x_edges, or count cells
// evenly over lo..hi.
std::vector<double> cell_edges(const std::vector<double>& given, int count, double lo, double hi) {
    // Edges are used only if there is exactly one more than there are cells; otherwise the cells
    // are spread evenly. Four cells over 0..2 get the edges 0, 0.5, 1, 1.5 and 2.
    if (given.size() == static_cast<std::size_t>(count) + 1) {
        return given;
    }
    std::vector<double> edges(static_cast<std::size_t>(count) + 1);
    for (int i = 0; i <= count; ++i) {
        edges[static_cast<std::size_t>(i)] = lo + (hi - lo) * i / count;
    }
    return edges;
}

// For each of pixels pixels evenly over the axis a0..a1 (in the order of
// increasing values), the cells it shows: those whose centres lie in it, or
// else the one under its centre.
std::vector<Span> pixel_spans(const std::vector<double>& edges, double a0, double a1, int pixels) {
    std::vector<Span> spans(static_cast<std::size_t>(pixels));
    if (!(a1 > a0) || !std::isfinite(a1 - a0) || edges.size() < 2) {
        return spans;
    }
    const double per_pixel = (a1 - a0) / pixels;
    for (std::size_t c = 0; c + 1 < edges.size(); ++c) {
        const double p = std::floor(((edges[c] + edges[c + 1]) / 2 - a0) / per_pixel);
        if (p >= 0 && p < pixels) {
            Span& s = spans[static_cast<std::size_t>(p)];
            if (s.first < 0) {
                s.first = static_cast<int>(c);
            }
            s.last = static_cast<int>(c);
        }
    }
    for (int p = 0; p < pixels; ++p) {
        Span& s = spans[static_cast<std::size_t>(p)];
        const double v = a0 + (p + 0.5) * per_pixel;
        // Only pixels that caught no cell centre get here. upper_bound finds the first edge above
        // v, and the cell starts one edge earlier; the two bounds ensure that both edges exist.
        // Pixels beyond the cells keep first at -1.
        if (s.first < 0 && v >= edges.front() && v < edges.back()) {
            const auto above = std::upper_bound(edges.begin(), edges.end(), v);
            s.first = s.last = static_cast<int>(above - edges.begin()) - 1;
        }
    }
    return spans;
}

std::uint32_t pixel_word(Rgb c) {
    const auto byte = [](double x) {
        return static_cast<std::uint32_t>(std::lround(std::clamp(x, 0.0, 1.0) * 255.0));
    };
    // This is the word cairo's RGB24 format stores, 0xffRRGGBB in native byte order, so it can be
    // written straight into the surface.
    return 0xff000000u | (byte(c.r) << 16) | (byte(c.g) << 8) | byte(c.b);
}

using Surface = std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)>;

// A map's colours as pixel words at 4096 steps of t: within a tenth of a
// level step of map_colour itself, at a table look-up per pixel.
class ColourTable {
  public:
    explicit ColourTable(ColourMap map) {
        for (std::size_t i = 0; i < words_.size(); ++i) {
            words_[i] = pixel_word(map_colour(map, static_cast<double>(i) / (kSteps - 1)));
        }
    }
    std::uint32_t operator()(double t) const {
        if (!(t >= 0.0)) {
            t = 0.0;
        }
        // Adding a half rounds to the nearest entry: 0.5 picks 2048 and 1.0 picks 4095, the last
        // one.
        return words_[static_cast<std::size_t>(std::min(t, 1.0) * (kSteps - 1) + 0.5)];
    }

  private:
    static constexpr int kSteps = 4096;
    std::array<std::uint32_t, kSteps> words_{};
};

// The map's cells at width x height pixels (the plot area's own), each
// pixel the colour of the largest value it shows.
Surface render_cells(const HeatMap& map, double axis_lo, double axis_hi, int width, int height) {
    Surface image(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height),
                  &cairo_surface_destroy);
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) {
        return image;
    }
    const auto xs =
        pixel_spans(cell_edges(map.x_edges, map.cols, map.x_lo, map.x_hi), axis_lo, axis_hi, width);
    const auto ys =
        pixel_spans(cell_edges({}, map.rows, map.y_lo, map.y_hi), map.y_lo, map.y_hi, height);
    const double span = map.v_hi > map.v_lo ? map.v_hi - map.v_lo : 1.0;
    const std::uint32_t background = pixel_word(map.background);
    const ColourTable colour(map.map);
    // cairo requires a flush before its pixels are accessed directly, and mark_dirty afterwards so
    // that it notices the change.
    cairo_surface_flush(image.get());
    unsigned char* data = cairo_image_surface_get_data(image.get());
    const int stride = cairo_image_surface_get_stride(image.get());
    const auto cols = static_cast<std::size_t>(map.cols);
    std::vector<float> pooled(cols);
    Span pooled_for;
    for (int r = 0; r < height; ++r) {
        // Row 0 of the image is the top: y_hi, or y_lo for a top-down map.
        const Span y = ys[static_cast<std::size_t>(map.top_down ? r : height - 1 - r)];
        auto* line =
            reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(r) * stride);
        if (y.first < 0) {
            std::fill(line, line + width, background);
            continue;
        }
        // Neighbouring pixel rows often show the same cells when cells are taller than a pixel, so
        // the column maxima are reused. pooled_for starts at -1, which no row reaching this test
        // has, so the first one always fills pooled.
        if (y.first != pooled_for.first || y.last != pooled_for.last) {
            std::fill(pooled.begin(), pooled.end(), -std::numeric_limits<float>::infinity());
            for (int row = y.first; row <= y.last; ++row) {
                const float* cells = map.values.data() + static_cast<std::size_t>(row) * cols;
                for (std::size_t c = 0; c < cols; ++c) {
                    // The argument order matters: std::max returns its first argument when the
                    // comparison is false, so a NaN cell is passed over. A column holding only NaN
                    // stays at minus infinity and ends up in the lowest colour.
                    pooled[c] = std::max(pooled[c], cells[c]);
                }
            }
            pooled_for = y;
        }
        for (int p = 0; p < width; ++p) {
            const Span x = xs[static_cast<std::size_t>(p)];
            if (x.first < 0) {
                line[p] = background;
                continue;
            }
            float v = -std::numeric_limits<float>::infinity();
            for (int c = x.first; c <= x.last; ++c) {
                v = std::max(v, pooled[static_cast<std::size_t>(c)]);
            }
            double t = (v - map.v_lo) / span;
            if (map.levels > 1) {
                // Cuts t into equal bands and spreads their colours over the full map. With 5
                // levels, 0.5 becomes 2 / 4 = 0.5; 1.0 becomes 5 / 4, which the colour table
                // limits to 1, so the top value shares the highest band.
                t = std::floor(std::clamp(t, 0.0, 1.0) * map.levels) / (map.levels - 1);
            }
            line[p] = colour(t);
        }
    }
    cairo_surface_mark_dirty(image.get());
    return image;
}

// The cells over area, at the device's pixels.
void paint_cells(cairo_t* cr, const Box& area, const HeatMap& map, Range xr) {
    double dw = area.w, dh = area.h;
    // The context may be scaled, so the image is sized in device pixels: an area 500 wide at scale
    // 2 gets 1000. A flipped axis gives a negative distance, hence the absolute value below.
    cairo_user_to_device_distance(cr, &dw, &dh);
    constexpr double kMaxPixels = 16384;
    const int width = static_cast<int>(std::clamp(std::round(std::fabs(dw)), 1.0, kMaxPixels));
    const int height = static_cast<int>(std::clamp(std::round(std::fabs(dh)), 1.0, kMaxPixels));
    const Surface image = render_cells(map, xr.lo, xr.hi, width, height);
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) {
        return;
    }
    cairo_save(cr);
    cairo_rectangle(cr, area.x, area.y, area.w, area.h);
    cairo_clip(cr);
    cairo_translate(cr, area.x, area.y);
    // Shrinks the image back to the area's size in user units, so that one image pixel covers
    // about one device pixel. The nearest filter then keeps cell colours from blending at their
    // edges.
    cairo_scale(cr, area.w / width, area.h / height);
    cairo_set_source_surface(cr, image.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
}

void draw_markers(cairo_t* cr, const Box& area, Range xr, Range yr,
                  const std::vector<Marker>& markers) {
    cairo_save(cr);
    cairo_rectangle(cr, area.x, area.y, area.w, area.h);
    cairo_clip(cr);
    for (const auto& m : markers) {
        draw_marker(cr, xr.map(m.x, area.x, area.x + area.w), yr.map(m.y, area.y + area.h, area.y),
                    m, area);
    }
    cairo_restore(cr);
}

// The colour bar right of area, with its ticks and label.
void draw_colour_bar(cairo_t* cr, const Box& area, const HeatMap& map) {
    const Box b{area.x + area.w + 14, area.y, 14, area.h};
    cairo_pattern_t* ramp = cairo_pattern_create_linear(0, b.y + b.h, 0, b.y);
    const int stops = map.levels > 1 ? map.levels : 32;
    for (int i = 0; i < stops; ++i) {
        // Each step puts a colour at both of its ends. For a banded map the two are equal, which
        // gives flat bands with sharp borders: with 4 levels, the second band runs from 0.25 to
        // 0.5 in the colour at 1/3, just as render_cells paints it.
        const double t0 = static_cast<double>(i) / stops, t1 = (i + 1.0) / stops;
        const Rgb c0 = map_colour(map.map, map.levels > 1 ? i / (stops - 1.0) : t0);
        const Rgb c1 = map_colour(map.map, map.levels > 1 ? i / (stops - 1.0) : t1);
        cairo_pattern_add_color_stop_rgb(ramp, t0, c0.r, c0.g, c0.b);
        cairo_pattern_add_color_stop_rgb(ramp, t1, c1.r, c1.g, c1.b);
    }
    cairo_set_source(cr, ramp);
    cairo_rectangle(cr, b.x, b.y, b.w, b.h);
    cairo_fill(cr);
    // The context holds its own reference to the pattern as its source, so this only gives up the
    // one from its creation.
    cairo_pattern_destroy(ramp);
    set_colour(cr, kInk);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, std::round(b.x) + 0.5, std::round(b.y) + 0.5, b.w, std::round(b.h));
    cairo_stroke(cr);
    set_font(cr, kFont - 1.0, false);
    const Range vr{map.v_lo, map.v_hi};
    const auto ticks = nice_ticks(map.v_lo, map.v_hi, 5);
    const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1.0;
    for (double v : ticks) {
        const double py = std::round(vr.map(v, b.y + b.h, b.y)) + 0.5;
        cairo_move_to(cr, b.x + b.w, py);
        cairo_line_to(cr, b.x + b.w + 3, py);
        cairo_stroke(cr);
        text_at(cr, b.x + b.w + 5, py + 4, tick_label(v, step), 0.0);
    }
    cairo_save(cr);
    cairo_translate(cr, b.x + b.w + 50, b.y + b.h / 2);
    cairo_rotate(cr, -std::numbers::pi / 2);
    text_at(cr, 0, 0, map.bar_label, 0.5);
    cairo_restore(cr);
}

}  // namespace

void draw_heat_map(cairo_t* cr, const Box& box, const HeatMap& map) {
    const bool bar = !map.bar_label.empty();
    const Box area = heat_map_area(box, bar);
    // An area too small, a map without cells or too few values draws nothing at all, not even
    // axes. The sizes are multiplied as size_t so that the product doesn't overflow int.
    if (area.w < 10 || area.h < 10 || map.cols <= 0 || map.rows <= 0 ||
        map.values.size() <
            static_cast<std::size_t>(map.cols) * static_cast<std::size_t>(map.rows)) {
        return;
    }
    const Range xr{map.x_min.value_or(map.x_lo), map.x_max.value_or(map.x_hi)};
    // The range is reversed for a top-down map, putting y_lo at the top. Axis ticks and markers
    // follow from it, while render_cells picks its rows by top_down itself, so the two must agree.
    const Range yr = map.top_down ? Range{map.y_hi, map.y_lo} : Range{map.y_lo, map.y_hi};
    // Cells are painted first because they fill the whole area and would cover the frame and
    // markers.
    paint_cells(cr, area, map, xr);
    draw_axes(cr, area, xr, yr, map.title, map.x_label, map.y_label, false);
    draw_markers(cr, area, xr, yr, map.markers);
    if (bar) {
        draw_colour_bar(cr, area, map);
    }
}

namespace {

// The Up filter alone and zlib level 2: on the program's figures (flat
// areas, lines, text and a colour-mapped image) the fastest setting that
// keeps every file within 1.5 times the size of cairo's own writer (filter
// chosen per row, level 6): about a fifth of its time for 8 to 31 % larger
// files (BENCHMARKS.md, "PNG encoding"; bench/png_encoding.sh).
constexpr int kPngLevel = 2;
constexpr int kPngFilters = PNG_FILTER_UP;

// Called by libpng on an error and must not return. It copies the text into the buffer given to
// png_create_write_struct, whose size the 200 must match, and jumps to the setjmp in encode_png.
void png_failed(png_structp png, png_const_charp message) {
    auto* text = static_cast<char*>(png_get_error_ptr(png));
    std::snprintf(text, 200, "%s", message);
    png_longjmp(png, 1);
}

// Does nothing, in place of libpng's default handler, which prints warnings to stderr. The message
// buffer stays reserved for errors.
void png_warned(png_structp, png_const_charp) {}

// Writes the RGB24 image as an 8-bit RGB PNG to file; false, with message
// set, when libpng fails. Only plain data lives here, since an error jumps
// out of libpng back to the setjmp.
bool encode_png(cairo_surface_t* image, std::FILE* file, char (&message)[200]) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, message, &png_failed, &png_warned);
    if (png == nullptr) {
        std::snprintf(message, sizeof message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // setjmp must be reached before any further libpng call that can fail, and in this function,
    // which stays active while they run. png and info are not changed between it and a jump, so
    // both are still valid for the cleanup.
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        // After a jump, message already holds libpng's text; only a failed allocation of info
        // needs its own.
        if (info == nullptr) {
            std::snprintf(message, sizeof message, "out of memory");
        }
        return false;
    }
    const int width = cairo_image_surface_get_width(image);
    const int height = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    png_init_io(png, file);
    png_set_compression_level(png, kPngLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, kPngFilters);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    // Each pixel is a native-endian 32-bit word 0xffRRGGBB: in memory B, G,
    // R, unused on a little-endian machine, unused, R, G, B on a big one.
    if constexpr (std::endian::native == std::endian::little) {
        // These calls tell libpng how to read the four-byte pixels: which byte to drop, and
        // whether blue comes first. The rows can then be passed straight from the surface without
        // a converted copy.
        png_set_bgr(png);
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    } else {
        png_set_filler(png, 0, PNG_FILLER_BEFORE);
    }
    for (int y = 0; y < height; ++y) {
        png_write_row(png, data + static_cast<std::ptrdiff_t>(y) * stride);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

void write_png(cairo_surface_t* image, const std::string& path) {
    cairo_surface_flush(image);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        throw ToolError(path + ": cannot write PNG (" + std::strerror(errno) + ")");
    }
    char message[200] = "";
    const bool encoded = encode_png(image, file, message);
    const bool written = std::ferror(file) == 0;
    // errno is saved before fclose, which may overwrite it. The message below uses the saved value
    // for a failed write and the current one when only closing failed.
    const int error = errno;
    // Closing writes out what is still buffered, so a full disk may show only here. The file is
    // closed before any of the throws below, so none of them leaks it.
    const bool closed = std::fclose(file) == 0;
    if (!encoded) {
        throw ToolError(path + ": cannot write PNG (" + message + ")");
    }
    if (!written || !closed) {
        throw ToolError(path + ": cannot write PNG (" + std::strerror(written ? errno : error) +
                        ")");
    }
}

}  // namespace

void save_figure(const std::string& path, int width, int height,
                 const std::function<void(cairo_t*)>& draw) {
    const std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height), &cairo_surface_destroy);
    {
        const std::unique_ptr<cairo_t, void (*)(cairo_t*)> cr(cairo_create(surface.get()),
                                                              &cairo_destroy);
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_paint(cr.get());
        draw(cr.get());
    }
    // A surface that could not be created also shows up here: cairo_create then returns a context
    // in an error state, on which drawing calls have no effect.
    const cairo_status_t status = cairo_surface_status(surface.get());
    if (status != CAIRO_STATUS_SUCCESS) {
        throw ToolError(path + ": cannot draw the figure (" + cairo_status_to_string(status) + ")");
    }
    write_png(surface.get(), path);
}

}  // namespace zt
