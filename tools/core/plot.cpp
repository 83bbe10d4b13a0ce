#include "plot.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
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

double text_width(cairo_t* cr, const std::string& text) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    return e.x_advance;
}

// Text centred on x, or right-aligned at x, with its baseline at y.
void text_at(cairo_t* cr, double x, double y, const std::string& text, double align) {
    cairo_move_to(cr, x - align * text_width(cr, text), y);
    cairo_show_text(cr, text.c_str());
}

struct Range {
    double lo, hi;
    double map(double v, double a, double b) const {
        return hi != lo ? a + (v - lo) / (hi - lo) * (b - a) : (a + b) / 2.0;
    }
};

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
    const auto xt = log_x ? log_ticks(std::pow(10.0, std::min(xr.lo, xr.hi)),
                                      std::pow(10.0, std::max(xr.lo, xr.hi)))
                          : nice_ticks(std::min(xr.lo, xr.hi), std::max(xr.lo, xr.hi),
                                       std::max(2, static_cast<int>(area.w / 90)));
    const auto yt = nice_ticks(std::min(yr.lo, yr.hi), std::max(yr.lo, yr.hi),
                               std::max(2, static_cast<int>(area.h / 45)));
    const double xstep = xt.size() > 1 ? xt[1] - xt[0] : 1.0;
    const double ystep = yt.size() > 1 ? yt[1] - yt[0] : 1.0;
    cairo_set_line_width(cr, 1.0);
    for (double v : xt) {
        const double at = log_x ? std::log10(v) : v;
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
    cairo_new_sub_path(cr);
    cairo_arc(cr, px, py, 4.0, 0, 2 * std::numbers::pi);
    cairo_stroke(cr);
    if (!m.text.empty()) {
        set_font(cr, kFont - 1.0, true);
        const double w = text_width(cr, m.text);
        double tx = px + 7;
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
        cairo_move_to(cr, tx, ty);
        cairo_show_text(cr, m.text.c_str());
    }
}

}  // namespace

Rgb map_colour(ColourMap map, double t) {
    if (!(t >= 0.0)) {
        t = 0.0;
    }
    t = std::min(t, 1.0);
    if (map == ColourMap::grey) {
        return {t, t, t};
    }
    const Stops& s = map == ColourMap::inferno ? kInferno : kViridis;
    const double pos = t * 8.0;
    const int i = std::min(7, static_cast<int>(pos));
    const double f = pos - i;
    const auto& a = s[static_cast<std::size_t>(i)];
    const auto& b = s[static_cast<std::size_t>(i + 1)];
    return {(a[0] + f * (b[0] - a[0])) / 255.0, (a[1] + f * (b[1] - a[1])) / 255.0,
            (a[2] + f * (b[2] - a[2])) / 255.0};
}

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
    const double first = std::ceil(lo / step - 1e-9) * step;
    for (int i = 0; i < 1000; ++i) {
        const double v = first + i * step;
        if (v > hi + step * 1e-9) {
            break;
        }
        ticks.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
    }
    return ticks;
}

std::string tick_label(double value, double step) {
    int decimals = 0;
    if (step > 0.0 && step < 1.0) {
        decimals = std::min(9, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    }
    char text[64];
    if (std::fabs(value) >= 1e7 || (value != 0.0 && std::fabs(value) < 1e-4)) {
        std::snprintf(text, sizeof text, "%.3g", value);
    } else {
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
    }
    return text;
}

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
    return x > 0.0 ? std::log10(x) : std::numeric_limits<double>::quiet_NaN();
}

// The axes' ranges: the plot's limits where it sets them, else the finite
// data's extent, with 5 % headroom above the data.
std::pair<Range, Range> line_plot_ranges(const LinePlot& plot) {
    double xlo = std::numeric_limits<double>::infinity(), xhi = -xlo, ylo = xlo, yhi = -xlo;
    for (const auto& s : plot.series) {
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
        return v ? x_position(plot, *v) : data;
    };
    const Range xr = padded(limit(plot.x_min, xlo), limit(plot.x_max, xhi));
    Range yr = padded(plot.y_min.value_or(ylo), plot.y_max.value_or(yhi));
    if (!plot.y_max) {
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
    double col = -1e300, cmin = 0, cmax = 0, clast = 0;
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
            flush();
            col = -1e300;
            if (pen) {
                cairo_stroke(cr);
            }
            pen = false;
            continue;
        }
        const double px = std::round(xr.map(x, area.x, area.x + area.w) * 2.0) / 2.0;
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
            if (v >= lo * (1 - 1e-9) && v <= hi * (1 + 1e-9)) {
                ticks.push_back(v);
            }
        }
    }
    return ticks;
}

void draw_line_plot(cairo_t* cr, const Box& box, const LinePlot& plot) {
    const Box area{box.x + 66, box.y + 26, box.w - 66 - 14, box.h - 26 - 44};
    if (area.w < 10 || area.h < 10) {
        return;
    }
    const auto [xr, yr] = line_plot_ranges(plot);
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

void draw_heat_map(cairo_t* cr, const Box& box, const HeatMap& map) {
    const bool bar = !map.bar_label.empty();
    const Box area{box.x + 66, box.y + 26, box.w - 66 - (bar ? 86 : 14), box.h - 26 - 44};
    if (area.w < 10 || area.h < 10 || map.cols <= 0 || map.rows <= 0 ||
        map.values.size() <
            static_cast<std::size_t>(map.cols) * static_cast<std::size_t>(map.rows)) {
        return;
    }
    // Cells beyond what a surface can hold are pooled by their maximum.
    constexpr int kMaxCells = 4096;
    const int fx = (map.cols + kMaxCells - 1) / kMaxCells;
    const int fy = (map.rows + kMaxCells - 1) / kMaxCells;
    const int cols = (map.cols + fx - 1) / fx;
    const int rows = (map.rows + fy - 1) / fy;
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cols, rows);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        return;
    }
    cairo_surface_flush(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    const double span = map.v_hi > map.v_lo ? map.v_hi - map.v_lo : 1.0;
    for (int r = 0; r < rows; ++r) {
        auto* line = reinterpret_cast<std::uint32_t*>(
            data + static_cast<std::ptrdiff_t>(map.top_down ? r : rows - 1 - r) * stride);
        for (int c = 0; c < cols; ++c) {
            float v = -std::numeric_limits<float>::infinity();
            for (int dr = 0; dr < fy && r * fy + dr < map.rows; ++dr) {
                for (int dc = 0; dc < fx && c * fx + dc < map.cols; ++dc) {
                    const std::size_t i = static_cast<std::size_t>(r * fy + dr) * map.cols +
                                          static_cast<std::size_t>(c * fx + dc);
                    v = std::max(v, map.values[i]);
                }
            }
            double t = (v - map.v_lo) / span;
            if (map.levels > 1) {
                t = std::floor(std::clamp(t, 0.0, 1.0) * map.levels) / (map.levels - 1);
            }
            const Rgb col = map_colour(map.map, t);
            const auto byte = [](double x) {
                return static_cast<std::uint32_t>(std::lround(std::clamp(x, 0.0, 1.0) * 255.0));
            };
            line[c] = 0xff000000u | (byte(col.r) << 16) | (byte(col.g) << 8) | byte(col.b);
        }
    }
    cairo_surface_mark_dirty(image);

    cairo_save(cr);
    cairo_rectangle(cr, area.x, area.y, area.w, area.h);
    cairo_clip(cr);
    cairo_translate(cr, area.x, area.y);
    const double sx = area.w / cols, sy = area.h / rows;
    cairo_scale(cr, sx, sy);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr),
                             sx >= 0.9 && sy >= 0.9 ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(image);

    const Range xr{map.x_lo, map.x_hi};
    const Range yr = map.top_down ? Range{map.y_hi, map.y_lo} : Range{map.y_lo, map.y_hi};
    draw_axes(cr, area, xr, yr, map.title, map.x_label, map.y_label, false);
    cairo_save(cr);
    cairo_rectangle(cr, area.x, area.y, area.w, area.h);
    cairo_clip(cr);
    for (const auto& m : map.markers) {
        draw_marker(cr, xr.map(m.x, area.x, area.x + area.w), yr.map(m.y, area.y + area.h, area.y),
                    m, area);
    }
    cairo_restore(cr);

    if (bar) {
        const Box b{area.x + area.w + 14, area.y, 14, area.h};
        cairo_pattern_t* ramp = cairo_pattern_create_linear(0, b.y + b.h, 0, b.y);
        const int stops = map.levels > 1 ? map.levels : 32;
        for (int i = 0; i < stops; ++i) {
            const double t0 = static_cast<double>(i) / stops, t1 = (i + 1.0) / stops;
            const Rgb c0 = map_colour(map.map, map.levels > 1 ? i / (stops - 1.0) : t0);
            const Rgb c1 = map_colour(map.map, map.levels > 1 ? i / (stops - 1.0) : t1);
            cairo_pattern_add_color_stop_rgb(ramp, t0, c0.r, c0.g, c0.b);
            cairo_pattern_add_color_stop_rgb(ramp, t1, c1.r, c1.g, c1.b);
        }
        cairo_set_source(cr, ramp);
        cairo_rectangle(cr, b.x, b.y, b.w, b.h);
        cairo_fill(cr);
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
}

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
    const cairo_status_t status = cairo_surface_write_to_png(surface.get(), path.c_str());
    if (status != CAIRO_STATUS_SUCCESS) {
        throw ToolError(path + ": cannot write PNG (" + cairo_status_to_string(status) + ")");
    }
}

}  // namespace zt
