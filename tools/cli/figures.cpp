#include "figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zt {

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
    if (range > 0.0) {
        double top = -1e300, bottom = 1e300;
        for (const auto& s : series) {
            for (double v : s.y) {
                if (std::isfinite(v)) {
                    top = std::max(top, v);
                    bottom = std::min(bottom, v);
                }
            }
        }
        if (top >= bottom) {
            plot.y_min = std::max(bottom, top - range);
        }
    }
    plot.series = std::move(series);
    return plot;
}

HeatMap spectrogram_map(const std::vector<std::vector<float>>& columns, double rate, int n,
                        double seconds_per_column, double range, std::string title,
                        std::string bar_label) {
    const int bins = n / 2 + 1;
    HeatMap map;
    map.cols = static_cast<int>(columns.size());
    map.rows = bins;
    map.values.resize(static_cast<std::size_t>(map.cols) * bins);
    float top = -1e30f;
    for (int c = 0; c < map.cols; ++c) {
        for (int k = 0; k < bins; ++k) {
            const float v = columns[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)];
            map.values[static_cast<std::size_t>(k) * map.cols + c] = v;
            top = std::max(top, v);
        }
    }
    const double df = rate / n;
    map.x_lo = 0.0;
    map.x_hi = std::max(seconds_per_column * map.cols, static_cast<double>(n) / rate);
    map.y_lo = -df / 2;
    map.y_hi = rate / 2 + df / 2;
    map.v_hi = std::ceil(top / 10.0) * 10.0;
    map.v_lo = map.v_hi - range;
    map.map = ColourMap::inferno;
    map.title = std::move(title);
    map.x_label = "time (s)";
    map.y_label = "frequency (Hz)";
    map.bar_label = std::move(bar_label);
    return map;
}

HeatMap correlation_map(const Correlation& c, const std::string& title) {
    // Centred: zero shift in the middle.
    const int n = c.n, h = n / 2;
    HeatMap map;
    map.cols = map.rows = n;
    map.values.resize(c.surface.size());
    float top = 0.0f;
    for (float v : c.surface) {
        top = std::max(top, std::fabs(v));
    }
    const float scale = top > 0.0f ? static_cast<float>(c.strength) / top : 1.0f;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            map.values[static_cast<std::size_t>(y) * n + x] =
                c.surface[static_cast<std::size_t>((y + h) % n) * n + (x + h) % n] * scale;
        }
    }
    map.x_lo = -h - 0.5;
    map.x_hi = n - h - 0.5;
    map.y_lo = -h - 0.5;
    map.y_hi = n - h - 0.5;
    map.top_down = true;
    map.v_lo = std::min(0.0, -0.25 * c.strength);
    map.v_hi = std::max(c.strength, 1e-6);
    map.map = ColourMap::viridis;
    map.title = title;
    map.x_label = "dx (pixels, right)";
    map.y_label = "dy (pixels, down)";
    map.bar_label = "normalised correlation";
    Marker m;
    m.x = c.peak_x;
    m.y = c.peak_y;
    char label[48];
    std::snprintf(label, sizeof label, "(%d, %d)", c.peak_y, c.peak_x);
    m.text = label;
    m.colour = {0.9, 0.1, 0.1};
    map.markers.push_back(m);
    return map;
}

}  // namespace zt
