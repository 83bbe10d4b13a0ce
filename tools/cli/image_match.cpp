#include "image_match.h"

#include <zadador/zadador.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>
#include <utility>

#include "errors.h"
#include "spectral.h"

namespace zt {

namespace {

double parabola(double a, double b, double c) {
    const double den = a - 2.0 * b + c;
    return den != 0.0 && std::isfinite(den) ? std::clamp(0.5 * (a - c) / den, -0.5, 0.5) : 0.0;
}

}  // namespace

std::vector<int> overlap_1d(int n, int a, int b) {
    std::vector<int> count(static_cast<std::size_t>(n), 0);
    a = std::clamp(a, 0, n);
    b = std::clamp(b, 0, n);
    for (int s = 0; s < n; ++s) {
        for (int x = 0; x < a; ++x) {
            count[static_cast<std::size_t>(s)] += (x + s) % n < b ? 1 : 0;
        }
    }
    return count;
}

namespace {

// Divides each bin by its magnitude; bins far below the strongest carry no
// usable phase and become 0.
void whiten(std::vector<float>& f, std::size_t m) {
    // Float components squared in double cannot overflow, so the plain root
    // serves where hypot's care about overflow would only cost time.
    const auto magnitude = [&f](std::size_t i) {
        const double re = f[2 * i], im = f[2 * i + 1];
        return std::sqrt(re * re + im * im);
    };
    double top = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        top = std::max(top, magnitude(i));
    }
    const double floor = top * 1e-6 + 1e-30;
    for (std::size_t i = 0; i < m; ++i) {
        const double mag = magnitude(i);
        const double scale = mag > floor ? 1.0 / mag : 0.0;
        f[2 * i] = static_cast<float>(f[2 * i] * scale);
        f[2 * i + 1] = static_cast<float>(f[2 * i + 1] * scale);
    }
}

double mean_of(const std::vector<float>& v) {
    double sum = 0.0;
    for (float x : v) {
        sum += x;
    }
    return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

}  // namespace

double pearson_at(const GreyImage& a, const GreyImage& b, int y, int x) {
    const int by0 = std::max(0, -y), by1 = std::min(b.height, a.height - y);
    const int bx0 = std::max(0, -x), bx1 = std::min(b.width, a.width - x);
    if (by0 >= by1 || bx0 >= bx1) {
        return 0.0;
    }
    double sa = 0.0, sb = 0.0, saa = 0.0, sbb = 0.0, sab = 0.0;
    for (int by = by0; by < by1; ++by) {
        for (int bx = bx0; bx < bx1; ++bx) {
            const double va = a.at(bx + x, by + y), vb = b.at(bx, by);
            sa += va;
            sb += vb;
            saa += va * va;
            sbb += vb * vb;
            sab += va * vb;
        }
    }
    const double count = static_cast<double>(by1 - by0) * (bx1 - bx0);
    const double cov = sab - sa * sb / count;
    const double var = (saa - sa * sa / count) * (sbb - sb * sb / count);
    return var > 1e-18 ? std::clamp(cov / std::sqrt(var), -1.0, 1.0) : 0.0;
}

PatchMatch find_patch(Board& board, const GreyImage& a, const GreyImage& b, int n, bool phase) {
    board.size_2d(n);
    const auto un = static_cast<std::size_t>(n);
    const std::size_t m = un * un;
    std::vector<float> fa(2 * m, 0.0f), fb(2 * m, 0.0f);
    const double mean_a = mean_of(a.pixels), mean_b = mean_of(b.pixels);
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            fa[static_cast<std::size_t>(y) * un + x] = static_cast<float>(a.at(x, y) - mean_a);
        }
    }
    double energy_b = 0.0;
    for (int y = 0; y < b.height; ++y) {
        for (int x = 0; x < b.width; ++x) {
            const double v = b.at(x, y) - mean_b;
            fb[static_cast<std::size_t>(y) * un + x] = static_cast<float>(v);
            energy_b += v * v;
        }
    }
    call("ZOBAR_2D_Rfft", [&] { return ZOBAR_2D_Rfft(fa.data(), 0); });
    call("ZOBAR_2D_Rfft", [&] { return ZOBAR_2D_Rfft(fb.data(), 0); });
    if (phase) {
        whiten(fa, m);
        whiten(fb, m);
    }
    call("ZOBAR_2D_Cross_corr", [&] { return ZOBAR_2D_Cross_corr(fa.data(), fb.data()); });

    // Running sums of A (without its mean) and of its square, for the local
    // mean and variance under B at every offset.
    const auto w1 = static_cast<std::size_t>(a.width) + 1;
    std::vector<double> s1(w1 * (static_cast<std::size_t>(a.height) + 1), 0.0), s2(s1);
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const double v = a.at(x, y) - mean_a;
            const std::size_t i = (static_cast<std::size_t>(y) + 1) * w1 + x + 1;
            s1[i] = v + s1[i - 1] + s1[i - w1] - s1[i - w1 - 1];
            s2[i] = v * v + s2[i - 1] + s2[i - w1] - s2[i - w1 - 1];
        }
    }
    const auto window_sum = [&](const std::vector<double>& s, int y, int x) {
        const std::size_t y0 = static_cast<std::size_t>(y), x0 = static_cast<std::size_t>(x);
        const std::size_t y1 = y0 + static_cast<std::size_t>(b.height);
        const std::size_t x1 = x0 + static_cast<std::size_t>(b.width);
        return s[y1 * w1 + x1] - s[y0 * w1 + x1] - s[y1 * w1 + x0] + s[y0 * w1 + x0];
    };
    const double count = static_cast<double>(b.width) * b.height;
    PatchMatch out;
    out.cols = a.width - b.width + 1;
    out.rows = a.height - b.height + 1;
    out.surface.assign(static_cast<std::size_t>(out.cols) * static_cast<std::size_t>(out.rows),
                       0.0f);
    std::size_t best = 0;
    for (int y = 0; y < out.rows; ++y) {
        for (int x = 0; x < out.cols; ++x) {
            // B's pixel (bx, by) meets A's (bx + x, by + y): lag -(y, x).
            const std::size_t lag = ((un - static_cast<std::size_t>(y)) % un) * un +
                                    (un - static_cast<std::size_t>(x)) % un;
            const double c = fb[2 * lag];
            double v;
            if (phase) {
                // Unit spectra: mode 1 scales the inverse by 1/(n*n).
                v = board.mode() == 2 ? c / static_cast<double>(m) : c;
            } else {
                // Mode 1 gives the plain sum of products; mode 2 that sum / (n*n).
                const double sum = board.mode() == 2 ? c * static_cast<double>(m) : c;
                const double local = window_sum(s1, y, x);
                const double var = window_sum(s2, y, x) - local * local / count;
                v = var > 1e-12 * count && energy_b > 0.0
                        ? std::clamp(sum / std::sqrt(energy_b * var), -1.0, 1.0)
                        : 0.0;
            }
            const std::size_t i = static_cast<std::size_t>(y) * out.cols + x;
            out.surface[i] = static_cast<float>(v);
            if (out.surface[i] > out.surface[best]) {
                best = i;
            }
        }
    }
    out.y = static_cast<int>(best / static_cast<std::size_t>(out.cols));
    out.x = static_cast<int>(best % static_cast<std::size_t>(out.cols));
    const auto at = [&](int y, int x) {
        y = std::clamp(y, 0, out.rows - 1);
        x = std::clamp(x, 0, out.cols - 1);
        return static_cast<double>(
            out.surface[static_cast<std::size_t>(y) * out.cols + static_cast<std::size_t>(x)]);
    };
    const double c = at(out.y, out.x);
    out.sub_y =
        out.y + (out.rows > 2 ? parabola(at(out.y - 1, out.x), c, at(out.y + 1, out.x)) : 0.0);
    out.sub_x =
        out.x + (out.cols > 2 ? parabola(at(out.y, out.x - 1), c, at(out.y, out.x + 1)) : 0.0);
    out.strength = c;
    out.pearson = pearson_at(a, b, out.y, out.x);
    return out;
}

Correlation cross_correlate(Board& board, const std::vector<float>& a, const std::vector<float>& b,
                            int n, Extent content_a, Extent content_b, bool phase) {
    board.size_2d(n);
    const auto m = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    std::vector<float> fa(2 * m, 0.0f), fb(2 * m, 0.0f);
    double mean_a = 0.0, mean_b = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        mean_a += a[i];
        mean_b += b[i];
    }
    mean_a /= static_cast<double>(m);
    mean_b /= static_cast<double>(m);
    double energy_a = 0.0, energy_b = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        fa[i] = static_cast<float>(a[i] - mean_a);
        fb[i] = static_cast<float>(b[i] - mean_b);
        energy_a += static_cast<double>(fa[i]) * fa[i];
        energy_b += static_cast<double>(fb[i]) * fb[i];
    }
    call("ZOBAR_2D_Rfft", [&] { return ZOBAR_2D_Rfft(fa.data(), 0); });
    call("ZOBAR_2D_Rfft", [&] { return ZOBAR_2D_Rfft(fb.data(), 0); });
    if (phase) {
        whiten(fa, m);
        whiten(fb, m);
    }
    call("ZOBAR_2D_Cross_corr", [&] { return ZOBAR_2D_Cross_corr(fa.data(), fb.data()); });

    const std::vector<int> ox = overlap_1d(n, content_a.width, content_b.width);
    const std::vector<int> oy = overlap_1d(n, content_a.height, content_b.height);
    const double area = static_cast<double>(std::clamp(content_a.width, 1, n)) *
                        static_cast<double>(std::clamp(content_a.height, 1, n));
    Correlation out;
    out.n = n;
    out.surface.resize(m);
    std::size_t best = 0;
    for (std::size_t i = 0; i < m; ++i) {
        const double overlap = static_cast<double>(oy[i / static_cast<std::size_t>(n)]) *
                               ox[i % static_cast<std::size_t>(n)];
        if (phase) {
            out.surface[i] = overlap >= area / 2 ? fb[2 * i] : 0.0f;
        } else {
            out.surface[i] =
                overlap >= area / 2 ? static_cast<float>(fb[2 * i] * (area / overlap)) : 0.0f;
        }
        if (out.surface[i] > out.surface[best]) {
            best = i;
        }
    }
    const int py = static_cast<int>(best / static_cast<std::size_t>(n));
    const int px = static_cast<int>(best % static_cast<std::size_t>(n));
    const auto at = [&](int y, int x) {
        return static_cast<double>(out.surface[static_cast<std::size_t>((y + n) % n) * n +
                                               static_cast<std::size_t>((x + n) % n)]);
    };
    out.peak_y = signed_lag(py, n);
    out.peak_x = signed_lag(px, n);
    const double c = at(py, px);
    out.sub_y = out.peak_y + (n > 2 ? parabola(at(py - 1, px), c, at(py + 1, px)) : 0.0);
    out.sub_x = out.peak_x + (n > 2 ? parabola(at(py, px - 1), c, at(py, px + 1)) : 0.0);
    if (phase) {
        // Unit spectra: mode 1 scales the inverse by 1/(n*n), so a perfect
        // translation peaks at 1; mode 2 leaves the sum, n*n at most.
        out.strength = board.mode() == 2 ? c / static_cast<double>(m) : c;
    } else {
        // Mode 1 gives the plain sum of products; mode 2's scaled forward
        // transforms leave it divided by n*n.
        const double sum = board.mode() == 2 ? c * static_cast<double>(m) : c;
        const double norm = std::sqrt(energy_a * energy_b);
        out.strength = norm > 0.0 ? sum / norm : 0.0;
    }
    return out;
}

}  // namespace zt
