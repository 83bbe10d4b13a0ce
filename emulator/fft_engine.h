// fft_engine.h - the Fourier transform engines of the emulated board program.
//
// Both engines transform interleaved single-precision complex data in place
// and leave the result unscaled; the board program applies its own scaling.
// Forward: X[k] = sum_n x[n] * exp(-2*pi*i*k*n/N); inverse: the same with +i.
#ifndef VIZI_EMU_FFT_ENGINE_H
#define VIZI_EMU_FFT_ENGINE_H

#include <cstddef>
#include <memory>

namespace vizi::emu {

enum class Direction { forward, inverse };

class FftEngine {
  public:
    virtual ~FftEngine() = default;

    // In-place DFT of n complex values (2n floats) at data. n is a power of
    // two of at least 2 for the portable engine.
    virtual void transform(float* data, std::size_t n, Direction dir) = 0;

    // In-place 2-D DFT of an n x n row-major complex array at data.
    virtual void transform_2d(float* data, std::size_t n, Direction dir) = 0;
};

// How hard the FFTW engine plans: estimate (fast planning) or measure (fast
// transforms, planning takes up to seconds per size the first time).
enum class PlanRigour { estimate, measure };

// True when the driver is built with FFTW.
bool fftw_available();

// The FFTW engine; nullptr when the driver is built without FFTW.
std::unique_ptr<FftEngine> make_fftw_engine(PlanRigour rigour);

// The engine of our own: radix-2, power-of-two sizes only.
std::unique_ptr<FftEngine> make_portable_engine();

}  // namespace vizi::emu

#endif
