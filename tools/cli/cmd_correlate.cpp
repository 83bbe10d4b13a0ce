// The correlate subcommand: the translation between two grey-scale images
// from the peak of their cross-correlation surface.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <numbers>

#include "image_match.h"
#include "commands.h"
#include "errors.h"
#include "figures.h"
#include "image_io.h"
#include "output.h"
#include "output_files.h"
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
    // The fade of each column and each row, worked out once per axis.
    const auto fades = [taper](int size) {
        std::vector<double> f(static_cast<std::size_t>(size), 1.0);
        for (int i = 0; taper && i < size; ++i) {
            f[static_cast<std::size_t>(i)] =
                0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / size);
        }
        return f;
    };
    const std::vector<double> fade_x = fades(w), fade_y = fades(h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            out[static_cast<std::size_t>(y) * n + x] =
                static_cast<float>((image.at(x, y) - mean) * fade_x[static_cast<std::size_t>(x)] *
                                   fade_y[static_cast<std::size_t>(y)]);
        }
    }
    return out;
}

struct CorrelateOptions {
    std::string first, second;
    int size = 0;  // 0: chosen from the images
    std::string method = "phase";
    std::string png;
    bool no_png = false;
    bool json = false;
};

constexpr int kMinPatch = 8;
constexpr int kZoomRadius = 24;

// The whole correlation surface beside the peak's neighbourhood at full
// resolution, as one PNG.
void save_surface(const std::string& png, const HeatMap& map, int peak_x, int peak_y) {
    const HeatMap zoom = neighbourhood(map, peak_x, peak_y, kZoomRadius);
    OutputFiles out;
    out.write(png, [&](const std::string& t) {
        save_figure(t, 1100, 600,
                    [&](cairo_t* cr) { draw_surface_and_zoom(cr, map, zoom, 1100, 600); });
    });
    out.commit();
}

// B inside A: the offset of B's top-left pixel in A.
int run_patch(Board& board, const CorrelateOptions& o, const GreyImage& a, const GreyImage& b) {
    if (b.width < kMinPatch || b.height < kMinPatch) {
        throw ToolError(o.second + ": " + std::to_string(b.width) + "x" + std::to_string(b.height) +
                        " is too small to search for; the second image needs at least " +
                        std::to_string(kMinPatch) + "x" + std::to_string(kMinPatch) + " pixels");
    }
    int n = o.size;
    const int edge = std::max(a.width, a.height);
    if (n == 0) {
        n = static_cast<int>(next_power_of_two(std::max(edge, 2)));
    }
    if (n < edge || n > 4096) {
        throw UsageError(o.first + ": " + std::to_string(a.width) + "x" + std::to_string(a.height) +
                         " needs a --size from " + std::to_string(next_power_of_two(edge)) +
                         " to 4096 to search it whole");
    }
    const bool phase = o.method == "phase";
    const PatchMatch p = find_patch(board, a, b, n, phase);
    const std::string png = o.png.empty() ? derived_name(o.first, "-correlation.png") : o.png;
    const std::string quantity =
        phase ? "phase correlation (1 = perfect translation)" : "Pearson correlation coefficient";
    const HeatMap map = patch_map(
        p,
        "Where " + file_name(o.second) + " lies in " + file_name(o.first) + " (" + o.method + ")",
        quantity);
    if (!o.no_png) {
        save_surface(png, map, p.x, p.y);
    }
    if (o.json) {
        Json j;
        j.begin_object()
            .value("first", o.first)
            .value("second", o.second)
            .value("size", n)
            .value("search", "patch")
            .value("x", p.x)
            .value("y", p.y)
            .value("x_subpixel", p.sub_x)
            .value("y_subpixel", p.sub_y)
            .value("strength", p.strength)
            .value("pearson", p.pearson)
            .value("method", o.method)
            .value("surface_png", o.no_png ? std::string() : png)
            .end_object();
        std::cout << j.str();
        return 0;
    }
    std::cout << "image " << b.width << "x" << b.height << " searched inside " << a.width << "x"
              << a.height << " (" << p.cols << "x" << p.rows << " offsets, transforms of " << n
              << "x" << n << ")\n";
    std::cout << o.second << " lies in " << o.first << " at x " << p.x << ", y " << p.y
              << " (top-left; sub-pixel " << fmt("%.2f", p.sub_x) << ", " << fmt("%.2f", p.sub_y)
              << ")\n";
    std::cout << "peak strength " << fmt("%.3f", p.strength) << " (" << quantity
              << "); Pearson coefficient there " << fmt("%.3f", p.pearson) << "\n";
    if (!o.no_png) {
        std::cout << "wrote " << png << "\n";
    }
    return 0;
}

// A and B of one size: the translation between them.
int run_translation(Board& board, const CorrelateOptions& o, const GreyImage& a,
                    const GreyImage& b) {
    int n = o.size;
    if (n == 0) {
        const int edge = std::max({a.width, a.height, 2});
        n = static_cast<int>(std::min<long long>(next_power_of_two(edge), 1024));
    }
    const bool phase = o.method == "phase";
    Correlation c = cross_correlate(board, square(a, n, phase), square(b, n, phase), n,
                                    {a.width, a.height}, {b.width, b.height}, phase);
    if (!phase) {
        // B(y, x) = A(y - dy, x - dx): the Pearson coefficient of the part
        // both hold.
        c.strength = pearson_at(a, b, -c.peak_y, -c.peak_x);
    }
    const std::string png = o.png.empty() ? derived_name(o.first, "-correlation.png") : o.png;
    const std::string quantity = phase ? "phase correlation (1 = perfect translation)"
                                       : "correlation, scaled to the peak's Pearson coefficient";
    const HeatMap map = correlation_map(c,
                                        "Cross-correlation of " + file_name(o.first) + " and " +
                                            file_name(o.second) + " (" + std::to_string(n) + "x" +
                                            std::to_string(n) + ")",
                                        quantity);
    if (!o.no_png) {
        save_surface(png, map, c.peak_x, c.peak_y);
    }
    const bool cropped = std::max({a.width, a.height}) > n;
    if (o.json) {
        Json j;
        j.begin_object()
            .value("first", o.first)
            .value("second", o.second)
            .value("size", n)
            .value("search", "translation")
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
              << (phase ? " (phase correlation, 1 = a perfect translation)\n"
                        : " (Pearson coefficient of the overlap, 1 = identical content)\n");
    if (!o.no_png) {
        std::cout << "wrote " << png << "\n";
    }
    return 0;
}

int run_correlate(const CommonOptions& common, const CorrelateOptions& o) {
    if (o.size != 0) {
        require_size("--size", o.size, 4096);
    }
    check_outputs({o.first, o.second},
                  {{"--png", o.no_png        ? std::string()
                             : o.png.empty() ? derived_name(o.first, "-correlation.png")
                                             : o.png}});
    const GreyImage a = read_grey_png(o.first);
    const GreyImage b = read_grey_png(o.second);
    if (b.width > a.width || b.height > a.height) {
        throw ToolError(o.second + " (" + std::to_string(b.width) + "x" + std::to_string(b.height) +
                        ") is larger than " + o.first + " (" + std::to_string(a.width) + "x" +
                        std::to_string(a.height) +
                        ") in at least one direction; give the larger image first");
    }
    Board board(common.board);
    if (b.width == a.width && b.height == a.height) {
        return run_translation(board, o, a, b);
    }
    return run_patch(board, o, a, b);
}

}  // namespace

CommandRun setup_correlate(CLI::App& app, CommonOptions& common) {
    auto o = std::make_shared<CorrelateOptions>();
    app.add_option("first", o->first, "Image A (PNG)")->required();
    app.add_option("second", o->second,
                   "Image B (PNG): of A's size, A moved by the reported shift; smaller, a part "
                   "of A, found at the reported offset")
        ->required();
    app.add_option("-n,--size", o->size,
                   "Square size N, a power of two (default: fits the images, at most 1024)");
    app.add_option("--png", o->png, "Surface output (default: FIRST-correlation.png)");
    app.add_flag("--no-png", o->no_png, "Write no surface image");
    app.add_option("--method", o->method,
                   "phase: correlation of the spectra's phases, a sharp peak for any texture; "
                   "plain: the Pearson coefficient of B against A under it")
        ->default_val(o->method)
        ->check(CLI::IsMember({"phase", "plain"}));
    app.add_flag("--json", o->json, "Print JSON");
    add_board_options(app, common);
    return [&common, o] { return run_correlate(common, *o); };
}

}  // namespace zt
