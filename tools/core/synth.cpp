/*
 * Builds reproducible test inputs: a two-second signal and a pair of shifted images. Each maker
 * seeds its own generator, so equal arguments give the same draws. All randomness comes from one
 * 64-bit state, so the order of draws is part of the result: adding, dropping or moving one
 * changes everything drawn after it.
 */
#include "synth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zt {

std::uint64_t Random::next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Keeps the top 53 bits, which a double holds exactly; the largest result is 1 - 2^-53, so 1.0 is
// never returned.
double Random::uniform() {
    return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

// Box-Muller transform: each call uses two uniform draws and keeps only the cosine half of the
// pair.
double Random::normal() {
    // Flips [0, 1) to (0, 1], since a draw of 0 would make the logarithm infinite.
    const double u = 1.0 - uniform();
    const double v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * v);
}

DemoSignal make_demo_signal(std::uint64_t seed) {
    DemoSignal s;
    s.rate = 16000.0;
    s.tones = {{440.0, 0.5}, {1234.5, 0.25}, {3000.0, 0.125}};
    s.chirp_from_hz = 200.0;
    s.chirp_to_hz = 6000.0;
    s.chirp_start_s = 0.5;
    s.chirp_end_s = 1.5;
    s.chirp_amplitude = 0.2;
    s.noise_rms = 0.01;
    const std::size_t count = 2 * static_cast<std::size_t>(s.rate);
    s.samples.resize(count);
    Random rng(seed);
    const double two_pi = 2.0 * std::numbers::pi;
    const double sweep = (s.chirp_to_hz - s.chirp_from_hz) / (s.chirp_end_s - s.chirp_start_s);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / s.rate;
        double v = 0.0;
        for (const auto& tone : s.tones) {
            v += tone.amplitude * std::sin(two_pi * tone.hz * t);
        }
        if (t >= s.chirp_start_s && t < s.chirp_end_s) {
            const double u = t - s.chirp_start_s;
            // Raised-cosine edges keep the chirp's start and end quiet.
            const double edge = std::min({1.0, u / 0.05, (s.chirp_end_s - t) / 0.05});
            // Over the 0.05 s ramps the gain follows a half cosine: 0.025 s in, edge is 0.5 and
            // gain 0.5.
            const double gain = 0.5 - 0.5 * std::cos(std::numbers::pi * edge);
            // The phase is the integral of the frequency 200 + 5800u, hence the factor 0.5;
            // without it the sweep would run twice as fast.
            v += s.chirp_amplitude * gain *
                 std::sin(two_pi * (s.chirp_from_hz * u + 0.5 * sweep * u * u));
        }
        v += s.noise_rms * rng.normal();
        s.samples[i] = static_cast<float>(v);
    }
    return s;
}

ImagePair make_image_pair(int n, int dy, int dx, std::uint64_t seed) {
    ImagePair p;
    p.n = n;
    p.dy = dy;
    p.dx = dx;
    const auto size = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    std::vector<double> scene(size, 0.0);
    Random rng(seed);
    // Soft blobs of several sizes.
    for (int i = 0; i < 60; ++i) {
        const double cx = rng.uniform() * n, cy = rng.uniform() * n;
        const double r = (0.01 + 0.06 * rng.uniform()) * n;
        const double h = rng.uniform() - 0.3;
        const int lo_y = static_cast<int>(cy - 3 * r), hi_y = static_cast<int>(cy + 3 * r);
        const int lo_x = static_cast<int>(cx - 3 * r), hi_x = static_cast<int>(cx + 3 * r);
        for (int y = lo_y; y <= hi_y; ++y) {
            for (int x = lo_x; x <= hi_x; ++x) {
                const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                // Blobs wrap round the edges. The remainder keeps the sign of y, so n is added:
                // with n = 256, row -3 becomes 253.
                const int wy = ((y % n) + n) % n, wx = ((x % n) + n) % n;
                scene[static_cast<std::size_t>(wy) * n + wx] += h * std::exp(-d2 / (2 * r * r));
            }
        }
    }
    // A few bright rings and bars.
    for (int i = 0; i < 6; ++i) {
        const double cx = rng.uniform() * n, cy = rng.uniform() * n;
        const double r = (0.04 + 0.08 * rng.uniform()) * n;
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                // Signed distance from the ring's circle; even passes draw rings, odd ones bars,
                // both cut off at the image edge.
                const double d = std::hypot(x - cx, y - cy) - r;
                if (i % 2 == 0) {
                    scene[static_cast<std::size_t>(y) * n + x] += 0.6 * std::exp(-d * d / 2.0);
                } else if (std::fabs(y - cy) < 1.5 && std::fabs(x - cx) < 2 * r) {
                    scene[static_cast<std::size_t>(y) * n + x] += 0.5;
                }
            }
        }
    }
    double lo = scene[0], hi = scene[0];
    for (double v : scene) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // A flat scene would otherwise divide by zero.
    const double span = hi > lo ? hi - lo : 1.0;
    p.a.resize(size);
    p.b.resize(size);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * n + x;
            p.a[i] = static_cast<float>((scene[i] - lo) / span);
            // Looks back to the source pixel: with n = 256 and dy = 5, row 2 of b comes from row
            // 253.
            const int sy = (((y - dy) % n) + n) % n, sx = (((x - dx) % n) + n) % n;
            const double v = (scene[static_cast<std::size_t>(sy) * n + sx] - lo) / span;
            // Noise can push a value past either end, so it is clamped to 0..1.
            p.b[i] = static_cast<float>(std::clamp(v + 0.01 * rng.normal(), 0.0, 1.0));
        }
    }
    return p;
}

}  // namespace zt
