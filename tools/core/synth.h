// synth.h - the demonstration's synthetic inputs: a signal of tones, a chirp
// and noise, and a pair of textured images, the second a shifted copy.
#ifndef ZADADOR_TOOLS_SYNTH_H
#define ZADADOR_TOOLS_SYNTH_H

#include <cstdint>
#include <vector>

namespace zt {

// Deterministic generator (splitmix64) with uniform and normal draws.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    double uniform();  // [0, 1)
    double normal();   // mean 0, deviation 1

  private:
    std::uint64_t state_;
};

struct Tone {
    double hz = 0.0;
    double amplitude = 0.0;
};

struct DemoSignal {
    double rate = 0.0;
    std::vector<float> samples;
    std::vector<Tone> tones;  // strongest first
    double chirp_from_hz = 0.0, chirp_to_hz = 0.0;
    double chirp_start_s = 0.0, chirp_end_s = 0.0;
    double chirp_amplitude = 0.0;
    double noise_rms = 0.0;
};

DemoSignal make_demo_signal(std::uint64_t seed = 1);

// Two n x n images, row-major, values 0..1: a smooth random texture with a
// few shapes, and the same scene moved down by dy and right by dx (pixels
// leaving one edge come back at the other) with a little noise added.
struct ImagePair {
    int n = 0;
    int dy = 0, dx = 0;
    std::vector<float> a, b;
};

ImagePair make_image_pair(int n, int dy, int dx, std::uint64_t seed = 2);

}  // namespace zt

#endif
