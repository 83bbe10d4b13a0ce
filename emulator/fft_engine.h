// fft_engine.h - the Fourier transform engines of the emulated board program.
//
// Both engines transform interleaved single-precision complex data in place
// and leave the result unscaled; the board program applies its own scaling.
// Forward: X[k] = sum_n x[n] * exp(-2*pi*i*k*n/N); inverse: the same with +i.
#ifndef VIZI_EMU_FFT_ENGINE_H
#define VIZI_EMU_FFT_ENGINE_H

#include <cstddef>
#include <memory>
#include <string>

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
// transforms: plans from the wisdom file, or made under a time limit of a
// few tens of milliseconds where it has none).
enum class PlanRigour { estimate, measure };

// True when the driver is built with FFTW.
bool fftw_available();

// The threads the FFTW engine gives an n x n (rank 2) or n-point (rank 1)
// transform when the board may use threads: 2-D transforms from
// kThreaded2dFrom get them all, smaller ones and every 1-D transform one
// (FFTW's threads only slow those down).
inline constexpr std::size_t kThreaded2dFrom = 1024;
unsigned threads_for(int rank, std::size_t n, unsigned threads);

// The FFTW engine; nullptr when the driver is built without FFTW. wisdom is
// the wisdom file to plan from ("" for none); threads as threads_for().
std::unique_ptr<FftEngine> make_fftw_engine(PlanRigour rigour, std::string wisdom = {},
                                            unsigned threads = 1);

enum class WarmUp {
    kept,        // every plan is in the wisdom file
    not_kept,    // no wisdom file, or it could not be written
    failed,      // a plan could not be made (no memory for the scratch array)
    no_planner,  // built without FFTW: nothing to plan
};

// Makes full measured plans, forward and inverse, of the n x n (rank 2) or
// n-point (rank 1) transforms of sizes, and merges them into the wisdom
// file, with the threads an engine of threads gives each size (FFTW keeps
// plans per thread count). Takes seconds for large sizes the first time,
// nothing once kept.
WarmUp fftw_warm_up(const std::string& wisdom, int rank, const unsigned* sizes, int count,
                    unsigned threads = 1);

// The engine of our own: radix-2, power-of-two sizes only.
std::unique_ptr<FftEngine> make_portable_engine();

}  // namespace vizi::emu

#endif
