/*
 * Turns analysis results into LinePlot and HeatMap descriptions and lays heat maps out on a cairo
 * surface. For a spectrogram, frames pass through SpectrogramColumns, whose finished columns go to
 * spectrogram_map with a FrameTimes and then to draw_spectrograms. The column builder's group has
 * to reach FrameTimes::group, or the time edges do not fit the columns. Correlation results become
 * maps in correlation_map or patch_map, and neighbourhood cuts out the cells round a point for
 * draw_surface_and_zoom. Only SpectrogramColumns keeps state between calls.
 */
#include "figures.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace zt {

// n is the transform length, not the number of values. At rate 48000 and n = 1024, bin 1 lies at
// 46.875 Hz and bin 512 at 24000 Hz.
Series spectrum_series(const std::vector<double>& values, double rate, int n) {
    Series s;
    for (std::size_t k = 0; k < values.size(); ++k) {
        s.x.push_back(static_cast<double>(k) * rate / n);
        s.y.push_back(values[k]);
    }
    return s;
}

LinePlot spectrum_plot(std::string title, std::string y_label, double rate,
                       std::vector<Series> series, double range) {
    LinePlot plot;
    plot.title = std::move(title);
    plot.x_label = "frequency (Hz)";
    plot.y_label = std::move(y_label);
    plot.x_min = 0.0;
    plot.x_max = rate / 2;
    // Without a positive range the y limits stay as LinePlot sets them. Otherwise only y_min is
    // set here.
    if (range > 0.0) {
        double top = -1e300, bottom = 1e300;
        for (const auto& s : series) {
            for (double v : s.y) {
                // Infinite levels, such as the logarithm of a zero power, would ruin the limits
                // and are passed over. If no finite value turns up, top stays below bottom and
                // y_min is left alone.
                if (std::isfinite(v)) {
                    top = std::max(top, v);
                    bottom = std::min(bottom, v);
                }
            }
        }
        if (top >= bottom) {
            // With top -3 and range 120, a lowest value of -200 gives y_min = -123, while a lowest
            // value of -60 gives -60, so no empty space is added below the curve.
            plot.y_min = std::max(bottom, top - range);
        }
    }
    plot.series = std::move(series);
    return plot;
}

// Overwrites limits that spectrum_plot sets, so it has to run after it.
void set_spectrum_axes(LinePlot& plot, const SpectrumAxes& axes, double rate, int n) {
    if (axes.y_range) {
        plot.y_min = axes.y_range->first;
        plot.y_max = axes.y_range->second;
    }
    // At n = 2 the only bin above 0 Hz is rate/2: a logarithmic axis from
    // bin 1 would have no width, so the axis stays linear.
    if (axes.log_frequency && n >= 4) {
        plot.log_x = true;
        // Bin 0 lies at 0 Hz, which a logarithmic axis cannot show, so the axis begins at bin 1.
        plot.x_min = rate / n;
        plot.x_max = rate / 2;
    }
}

std::optional<std::pair<double, double>> parse_y_range(const std::string& text) {
    // The first colon splits the text. A second one lands in the upper number and makes it fail,
    // so "-90:0:5" is refused.
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    const auto number = [](const std::string& t, double& out) {
        if (t.empty()) {
            return false;
        }
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
        // from_chars stops at the first character it cannot use, so the end is compared too:
        // "10dB" fails. It also accepts "inf" and "nan", which the last test turns away.
        return ec == std::errc() && end == t.data() + t.size() && std::isfinite(out);
    };
    double lo = 0.0, hi = 0.0;
    if (!number(text.substr(0, colon), lo) || !number(text.substr(colon + 1), hi) || !(lo < hi)) {
        return std::nullopt;
    }
    return std::pair{lo, hi};
}

SpectrogramColumns::SpectrogramColumns(int bins, long long expected, int max_columns)
    : max_(static_cast<std::size_t>(std::max(1, max_columns))), fixed_(expected >= 0) {
    // Rounds up: 2500 expected frames at 1000 columns give groups of 3, hence 834 columns, the
    // last of one frame. The outer max keeps the group at 1 when no frames are expected.
    if (fixed_) {
        group_ = std::max<long long>(
            1, (expected + static_cast<long long>(max_) - 1) / static_cast<long long>(max_));
    }
    current_.assign(static_cast<std::size_t>(std::max(0, bins)), kFloor);
}

// Takes the maximum per bin. Bins missing from a short levels vector keep what they had, and
// surplus ones are ignored.
void SpectrogramColumns::add(const std::vector<float>& levels) {
    for (std::size_t k = 0; k < current_.size() && k < levels.size(); ++k) {
        current_[k] = std::max(current_[k], levels[k]);
    }
    if (++in_current_ < group_) {
        return;
    }
    columns_.push_back(current_);
    std::fill(current_.begin(), current_.end(), kFloor);
    // Has to be cleared before merge, which may set it again for a column that goes on filling.
    in_current_ = 0;
    if (!fixed_ && columns_.size() > max_) {
        merge();
    }
}

// Adds the unfinished column, then moves the columns out of the object, so it is to be called
// once, after the last add. group() still answers afterwards.
std::vector<std::vector<float>> SpectrogramColumns::finish() {
    if (in_current_ > 0) {
        columns_.push_back(current_);
        in_current_ = 0;
    }
    return std::move(columns_);
}

// Joins columns in pairs and doubles the group. With max_ = 4, the fifth column triggers it:
// columns 0 and 1, and 2 and 3, are joined, and the fifth goes back to current_ as half a column.
void SpectrogramColumns::merge() {
    std::vector<std::vector<float>> merged;
    for (std::size_t c = 0; c + 1 < columns_.size(); c += 2) {
        merged.push_back(columns_[c]);
        for (std::size_t k = 0; k < current_.size(); ++k) {
            merged.back()[k] = std::max(merged.back()[k], columns_[c + 1][k]);
        }
    }
    if (columns_.size() % 2 == 1) {
        // Half of a column of the doubled group: it goes on filling.
        current_ = columns_.back();
        // This is the old group, the number of frames already in that column, so it has to be read
        // before the doubling below.
        in_current_ = group_;
    }
    columns_ = std::move(merged);
    group_ *= 2;
}

namespace {

// The time edges of count columns of times.group frames each: from the
// first frame's centre less half a hop to the last one's plus half a hop,
// within the signal.
std::vector<double> column_edges(const FrameTimes& times, int count) {
    const double duration = times.samples / times.rate;
    const double lo = times.axis_hi >= 0.0 ? times.axis_lo : 0.0;
    const double hi = times.axis_hi >= 0.0 ? times.axis_hi : duration;
    std::vector<double> edges(static_cast<std::size_t>(count) + 1);
    // One frame's centre and hop say little about such a signal, so its whole duration is split
    // evenly among the columns.
    if (times.short_signal) {
        for (int c = 0; c <= count; ++c) {
            edges[static_cast<std::size_t>(c)] = duration * c / count;
        }
        return edges;
    }
    const auto centre = [&](long long frame) {
        return (static_cast<double>(times.first + frame) * times.hop + times.n / 2.0) / times.rate;
    };
    const double half_hop = times.hop / 2.0 / times.rate;
    // Zero frames are treated as one, so that the frame index below cannot become negative.
    const long long last = std::max<long long>(times.frames, 1) - 1;
    edges[0] = centre(0) - half_hop;
    for (int c = 1; c <= count; ++c) {
        // The last column may hold fewer frames: 7 frames in groups of 3 end at 3, 6 and 7, and
        // the third column is drawn narrower.
        const long long end = std::min<long long>(c * times.group, last + 1);
        edges[static_cast<std::size_t>(c)] = centre(end - 1) + half_hop;
    }
    // With a hop longer than the frame, the first edge would fall before 0, since centre(0) -
    // half_hop is (n - hop) / 2 samples.
    for (auto& e : edges) {
        e = std::clamp(e, lo, hi);
    }
    return edges;
}

}  // namespace

HeatMap spectrogram_map(const std::vector<std::vector<float>>& columns, const FrameTimes& times,
                        double range, std::string title, std::string bar_label) {
    // Each column has to hold at least this many values, as they are indexed without a size check.
    const int bins = times.n / 2 + 1;
    const double rate = times.rate;
    HeatMap map;
    map.cols = static_cast<int>(columns.size());
    map.rows = bins;
    map.values.resize(static_cast<std::size_t>(map.cols) * static_cast<std::size_t>(bins));
    float top = -1e30f;
    for (int c = 0; c < map.cols; ++c) {
        for (int k = 0; k < bins; ++k) {
            const float v = columns[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)];
            // Transposes the data: the input is one vector per time column, the map stores one row
            // per frequency bin.
            map.values[static_cast<std::size_t>(k) * static_cast<std::size_t>(map.cols) +
                       static_cast<std::size_t>(c)] = v;
            top = std::max(top, v);
        }
    }
    const double df = rate / times.n;
    map.x_edges = column_edges(times, map.cols);
    map.x_lo = map.x_edges.front();
    map.x_hi = map.x_edges.back();
    // The axis limits are kept apart from x_lo and x_hi, which bound the cells. The frames need
    // not reach both ends of the signal.
    map.x_min = times.axis_hi >= 0.0 ? times.axis_lo : 0.0;
    map.x_max = times.axis_hi >= 0.0 ? times.axis_hi : times.samples / rate;
    // Each row is centred on its bin's frequency, so the map reaches half a bin below 0 Hz and
    // half a bin above rate / 2.
    map.y_lo = -df / 2;
    map.y_hi = rate / 2 + df / 2;
    // A top of -3.2 rounds up to 0 and one of 12 to 20. With range 100, the colours then run from
    // -100 to 0 or from -80 to 20.
    map.v_hi = std::ceil(top / 10.0) * 10.0;
    map.v_lo = map.v_hi - range;
    map.map = ColourMap::inferno;
    map.title = std::move(title);
    map.x_label = "time (s)";
    map.y_label = "frequency (Hz)";
    map.bar_label = std::move(bar_label);
    return map;
}

HeatMap spectrogram_map(const std::vector<std::vector<float>>& columns, double rate, int n,
                        double seconds_per_column, double range, std::string title,
                        std::string bar_label) {
    FrameTimes times;
    times.rate = rate;
    times.n = n;
    times.hop = seconds_per_column * rate;
    times.frames = static_cast<long long>(columns.size());
    // The last frame starts (frames - 1) hops in and adds n samples: 100 columns with a hop of 480
    // and n = 1024 make 48544 samples.
    times.samples = static_cast<double>(std::max<long long>(times.frames, 1) - 1) * times.hop + n;
    return spectrogram_map(columns, times, range, std::move(title), std::move(bar_label));
}

int spectrogram_plot_width(int width) {
    const Box area = heat_map_area({0, 0, static_cast<double>(width), 100}, true);
    // Only the width of the area is used. A figure too narrow to leave any plot area still gives
    // 1, a usable column count.
    return std::max(1, static_cast<int>(std::lround(area.w)));
}

void draw_spectrograms(cairo_t* cr, const Box& box, const std::vector<HeatMap>& maps) {
    if (maps.empty()) {
        return;
    }
    const double share = box.h / static_cast<double>(maps.size());
    for (std::size_t i = 0; i < maps.size(); ++i) {
        // Both edges are rounded from the same formula, so one map's bottom is the next one's top,
        // without gap or overlap. Three maps in a height of 520 get 173, 174 and 173 pixels.
        const double top = std::round(box.y + share * static_cast<double>(i));
        const double bottom = std::round(box.y + share * static_cast<double>(i + 1));
        draw_heat_map(cr, {box.x, top, box.w, bottom - top}, maps[i]);
    }
}

HeatMap correlation_map(const Correlation& c, const std::string& title,
                        const std::string& bar_label) {
    // Centred: zero shift in the middle.
    const int n = c.n, h = n / 2;
    HeatMap map;
    map.cols = map.rows = n;
    map.values.resize(c.surface.size());
    float top = 0.0f;
    for (float v : c.surface) {
        top = std::max(top, std::fabs(v));
    }
    // An all-zero surface has no peak to scale by and keeps the factor 1, which avoids a division
    // by zero.
    const float scale = top > 0.0f ? static_cast<float>(c.strength) / top : 1.0f;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // Rotates the circular surface by half its size. For n = 8, cell 4 reads lag 0 and
            // cell 0 reads lag 4, which is the same shift as -4.
            map.values[static_cast<std::size_t>(y) * n + x] =
                c.surface[static_cast<std::size_t>((y + h) % n) * n + (x + h) % n] * scale;
        }
    }
    // The half cell puts whole shifts at cell centres: for n = 8 the axis runs from -4.5 to 3.5,
    // and cell 4 covers -0.5 to 0.5.
    map.x_lo = -h - 0.5;
    map.x_hi = n - h - 0.5;
    map.y_lo = -h - 0.5;
    map.y_hi = n - h - 0.5;
    map.top_down = true;
    // Leaves a quarter of the strength for negative values: a strength of 0.8 gives colours from
    // -0.2 to 0.8. The 1e-6 below keeps the range from being empty at strength 0.
    map.v_lo = std::min(0.0, -0.25 * c.strength);
    map.v_hi = std::max(c.strength, 1e-6);
    map.map = ColourMap::viridis;
    map.title = title;
    map.x_label = "dx (pixels, right)";
    map.y_label = "dy (pixels, down)";
    map.bar_label = bar_label;
    Marker m;
    m.x = c.peak_x;
    m.y = c.peak_y;
    char label[48];
    std::snprintf(label, sizeof label, "(%d, %d)", c.peak_x, c.peak_y);
    m.text = label;
    m.colour = {0.9, 0.1, 0.1};
    map.markers.push_back(m);
    return map;
}

HeatMap patch_map(const PatchMatch& p, const std::string& title, const std::string& bar_label) {
    HeatMap map;
    map.cols = p.cols;
    map.rows = p.rows;
    map.values = p.surface;
    map.x_lo = -0.5;
    map.x_hi = p.cols - 0.5;
    map.y_lo = -0.5;
    map.y_hi = p.rows - 0.5;
    map.top_down = true;
    // Starts at 0, so the colour range begins at 0 or at the lowest negative value, even if the
    // whole surface is positive.
    float lo = 0.0f;
    for (float v : p.surface) {
        lo = std::min(lo, v);
    }
    map.v_lo = lo;
    map.v_hi = std::max(p.strength, 1e-6);
    map.map = ColourMap::viridis;
    map.title = title;
    map.x_label = "x offset in the first image (pixels)";
    map.y_label = "y offset (pixels, down)";
    map.bar_label = bar_label;
    char label[48];
    std::snprintf(label, sizeof label, "(%d, %d)", p.x, p.y);
    map.markers.push_back(
        {static_cast<double>(p.x), static_cast<double>(p.y), label, {0.9, 0.1, 0.1}});
    return map;
}

HeatMap neighbourhood(const HeatMap& map, double x, double y, int radius) {
    // An empty map has no cell size to divide by and is returned unchanged.
    if (map.cols <= 0 || map.rows <= 0) {
        return map;
    }
    const double cw = (map.x_hi - map.x_lo) / map.cols, ch = (map.y_hi - map.y_lo) / map.rows;
    // Finds the cell that contains x; a point outside the map is moved to the nearest border cell.
    const int cx = std::clamp(static_cast<int>(std::floor((x - map.x_lo) / cw)), 0, map.cols - 1);
    const int cy = std::clamp(static_cast<int>(std::floor((y - map.y_lo) / ch)), 0, map.rows - 1);
    // Near a border the window is cut short, not shifted, so the point is then off its centre.
    const int c0 = std::max(0, cx - radius), c1 = std::min(map.cols - 1, cx + radius);
    const int r0 = std::max(0, cy - radius), r1 = std::min(map.rows - 1, cy + radius);
    HeatMap out = map;
    // The copied edges and axis limits describe the full map. Without them, the cells are
    // described by x_lo and x_hi alone, which assumes columns of equal width.
    out.x_edges.clear();
    out.x_min.reset();
    out.x_max.reset();
    out.cols = c1 - c0 + 1;
    out.rows = r1 - r0 + 1;
    out.values.clear();
    for (int r = r0; r <= r1; ++r) {
        for (int c = c0; c <= c1; ++c) {
            out.values.push_back(
                map.values[static_cast<std::size_t>(r) * map.cols + static_cast<std::size_t>(c)]);
        }
    }
    // Positions stay in the full map's coordinates, so copied markers still fit. With x_lo =
    // -32.5, unit cells, x = 3 and radius 8, columns 27 to 43 are kept and the new limits are -5.5
    // and 11.5.
    out.x_lo = map.x_lo + c0 * cw;
    out.x_hi = map.x_lo + (c1 + 1) * cw;
    out.y_lo = map.y_lo + r0 * ch;
    out.y_hi = map.y_lo + (r1 + 1) * ch;
    out.title = "Around the peak, one cell per offset";
    return out;
}

void draw_surface_and_zoom(cairo_t* cr, const HeatMap& full, const HeatMap& zoom, double width,
                           double height) {
    // The split is a whole pixel and the zoom takes the remainder, so the two boxes meet exactly:
    // a width of 1000 gives 560 and 440.
    const double split = std::round(width * 0.56);
    draw_heat_map(cr, {0, 0, split, height}, full);
    draw_heat_map(cr, {split, 0, width - split, height}, zoom);
}

}  // namespace zt
