// fft_fftw.cpp - the FFTW engine: plans are made once per size, direction
// and alignment class and reused on any array of the same class.
#include "fft_engine.h"

#if defined(VIZI_HAVE_FFTW)

#include <fftw3.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>

namespace vizi::emu {
namespace {

// The FFTW planner is not thread-safe; execution is.
std::mutex& planner_mutex() {
    static std::mutex m;
    return m;
}

class FftwEngine final : public FftEngine {
  public:
    explicit FftwEngine(PlanRigour rigour) : rigour_(rigour) {}

    ~FftwEngine() override {
        std::lock_guard lock(planner_mutex());
        for (auto& [key, plan] : plans_) {
            fftwf_destroy_plan(plan);
        }
    }

    FftwEngine(const FftwEngine&) = delete;
    FftwEngine& operator=(const FftwEngine&) = delete;

    void transform(float* data, std::size_t n, Direction dir) override {
        auto* c = reinterpret_cast<fftwf_complex*>(data);
        fftwf_execute_dft(plan(c, 1, n, dir), c, c);
    }

    void transform_2d(float* data, std::size_t n, Direction dir) override {
        auto* c = reinterpret_cast<fftwf_complex*>(data);
        fftwf_execute_dft(plan(c, 2, n, dir), c, c);
    }

  private:
    using Key = std::tuple<int, std::size_t, Direction, bool>;

    fftwf_plan plan(fftwf_complex* data, int rank, std::size_t n, Direction dir) {
        // Board areas are 64-byte aligned; anything else gets an unaligned plan.
        const bool aligned = reinterpret_cast<std::uintptr_t>(data) % 64 == 0;
        const Key key{rank, n, dir, aligned};
        auto it = plans_.find(key);
        if (it != plans_.end()) {
            return it->second;
        }
        std::lock_guard lock(planner_mutex());
        const int sign = dir == Direction::forward ? FFTW_FORWARD : FFTW_BACKWARD;
        unsigned flags = rigour_ == PlanRigour::measure ? FFTW_MEASURE : FFTW_ESTIMATE;
        if (!aligned) {
            flags |= FFTW_UNALIGNED;
        }
        const int edge = static_cast<int>(n);
        const std::size_t count = rank == 1 ? n : n * n;
        fftwf_plan p = nullptr;
        if (rigour_ == PlanRigour::measure && aligned) {
            // Measuring overwrites the arrays: plan on a scratch array of the
            // same alignment class.
            fftwf_complex* scratch = fftwf_alloc_complex(count);
            if (scratch != nullptr) {
                p = rank == 1 ? fftwf_plan_dft_1d(edge, scratch, scratch, sign, flags)
                              : fftwf_plan_dft_2d(edge, edge, scratch, scratch, sign, flags);
                fftwf_free(scratch);
            }
        }
        if (p == nullptr) {
            flags = (flags & ~static_cast<unsigned>(FFTW_MEASURE)) | FFTW_ESTIMATE;
            p = rank == 1 ? fftwf_plan_dft_1d(edge, data, data, sign, flags)
                          : fftwf_plan_dft_2d(edge, edge, data, data, sign, flags);
        }
        plans_.emplace(key, p);
        return p;
    }

    PlanRigour rigour_;
    std::map<Key, fftwf_plan> plans_;
};

}  // namespace

bool fftw_available() {
    return true;
}

std::unique_ptr<FftEngine> make_fftw_engine(PlanRigour rigour) {
    return std::make_unique<FftwEngine>(rigour);
}

}  // namespace vizi::emu

#else

namespace vizi::emu {

bool fftw_available() {
    return false;
}

std::unique_ptr<FftEngine> make_fftw_engine(PlanRigour) {
    return nullptr;
}

}  // namespace vizi::emu

#endif
