// The correlate subcommand: the translation between two grey-scale images
// from the peak of their cross-correlation surface.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <numbers>

#include "analysis.h"
#include "commands.h"
#include "errors.h"
#include "image_io.h"
#include "output.h"
#include "plot.h"
#include "spectral.h"

namespace zt {
namespace {

// The image's own mean removed, then placed top-left in n x n (zero-padded
// or cropped). With taper, the part kept is faded towards its edges (a
// Hann window on each axis), so that the picture's borders do not
// correlate with each other at zero shift.
std::vector<float> square(const GreyImage& image, int n, bool taper) {
    double mean = 0.0;
    for (float v : image.pixels) {
        mean += v;
    }
    mean /= static_cast<double>(std::max<std::size_t>(image.pixels.size(), 1));
    std::vector<float> out(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0f);
    const int w = std::min(n, image.width), h = std::min(n, image.height);
    const auto fade = [taper](int i, int size) {
        return taper ? 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / size) : 1.0;
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            out[static_cast<std::size_t>(y) * n + x] =
                static_cast<float>((image.at(x, y) - mean) * fade(x, w) * fade(y, h));
        }
    }
    return out;
}

}  // namespace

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

int run_correlate(const CommonOptions& common, const CorrelateOptions& o) {
    if (o.size != 0) {
        require_size("--size", o.size, 4096);
    }
    const GreyImage a = read_grey_png(o.first);
    const GreyImage b = read_grey_png(o.second);
    int n = o.size;
    if (n == 0) {
        const int edge = std::max({a.width, a.height, b.width, b.height, 2});
        n = static_cast<int>(std::min<long long>(next_power_of_two(edge), 1024));
    }
    Board board(common.board);
    const bool phase = o.method == "phase";
    const Correlation c = cross_correlate(board, square(a, n, phase), square(b, n, phase), n,
                                          {a.width, a.height}, {b.width, b.height}, phase);
    const std::string png = o.png.empty() ? derived_name(o.first, "-correlation.png") : o.png;
    const HeatMap map = correlation_map(
        c, "Cross-correlation of " + std::filesystem::path(o.first).filename().string() + " and " +
               std::filesystem::path(o.second).filename().string() + " (" + std::to_string(n) +
               "x" + std::to_string(n) + ")");
    if (!o.no_png) {
        save_figure(png, 720, 640, [&](cairo_t* cr) { draw_heat_map(cr, {0, 0, 720, 640}, map); });
    }
    const bool cropped = std::max({a.width, a.height, b.width, b.height}) > n;
    if (o.json) {
        Json j;
        j.begin_object()
            .value("first", o.first)
            .value("second", o.second)
            .value("size", n)
            .value("cropped", cropped)
            .value("dy", c.peak_y)
            .value("dx", c.peak_x)
            .value("dy_subpixel", c.sub_y)
            .value("dx_subpixel", c.sub_x)
            .value("strength", c.strength)
            .value("method", o.method)
            .value("surface_png", o.no_png ? std::string() : png)
            .end_object();
        std::cout << j.str();
        return 0;
    }
    std::cout << "images " << a.width << "x" << a.height << " and " << b.width << "x" << b.height
              << (cropped ? ", cropped to " : ", zero-padded to ") << n << "x" << n << "\n";
    std::cout << "shift of " << o.second << " against " << o.first << ": dy " << c.peak_y << ", dx "
              << c.peak_x << " pixels (sub-pixel " << fmt("%.2f", c.sub_y) << ", "
              << fmt("%.2f", c.sub_x) << ")\n";
    std::cout << "peak strength " << fmt("%.3f", c.strength)
              << (o.method == "phase" ? " (phase correlation, 1 = a perfect translation)\n"
                                      : " (normalised correlation, 1 = identical content)\n");
    if (!o.no_png) {
        std::cout << "wrote " << png << "\n";
    }
    return 0;
}

}  // namespace zt
