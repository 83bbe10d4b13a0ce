#include "fixtures.h"

#include <sndfile.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <stdexcept>

#include "synth.h"

namespace zt::test {

TempDir::TempDir() {
    char pattern[] = "/tmp/zadador-tt-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_wav(const std::string& path, double rate, int channels,
               const std::vector<float>& interleaved) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) {
        throw std::runtime_error("cannot write " + path);
    }
    sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
    sf_close(f);
}

void write_tones_wav(const std::string& path, double rate, double seconds,
                     const std::vector<ToneSpec>& tones, int channels) {
    const auto frames = static_cast<std::size_t>(rate * seconds);
    std::vector<short> data(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i) {
        double v = 0.0;
        for (const auto& t : tones) {
            v += t.amplitude *
                 std::sin(2.0 * std::numbers::pi * t.hz * static_cast<double>(i) / rate);
        }
        for (int c = 0; c < channels; ++c) {
            data[i * channels + c] = static_cast<short>(std::lround(v * 32767.0));
        }
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) {
        throw std::runtime_error("cannot write " + path);
    }
    sf_writef_short(f, data.data(), static_cast<sf_count_t>(frames));
    sf_close(f);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<float> texture(int width, int height, unsigned seed) {
    Random rng(seed);
    std::vector<float> out(static_cast<std::size_t>(width) * height, 0.0f);
    for (int i = 0; i < 40; ++i) {
        const double cx = rng.uniform() * width, cy = rng.uniform() * height;
        const double r = 3.0 + 10.0 * rng.uniform();
        const double h = rng.uniform();
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                out[static_cast<std::size_t>(y) * width + x] +=
                    static_cast<float>(h * std::exp(-d2 / (2 * r * r)));
            }
        }
    }
    float top = 0.0f;
    for (float v : out) {
        top = std::max(top, v);
    }
    for (float& v : out) {
        v /= top;
    }
    return out;
}

}  // namespace zt::test
