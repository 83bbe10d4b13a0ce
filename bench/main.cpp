// The benchmark program: the library on the emulated board against direct
// FFTW calls. Run it through bench/run.sh.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "board_setup.h"
#include "paired.h"
#include "register.h"

namespace zadador_bench {

bool PrepareBoard(benchmark::State& state, int n, const BoardConfig& config) {
    std::string error;
    if (!EnsureBoard(config, error) || !EnsureSize(n, error)) {
        state.SkipWithError(error.c_str());
        return false;
    }
    return true;
}

namespace {

// The board plans from a wisdom file of this run, with full plans of every
// size the benchmarks use, as the references' FFTW_MEASURE plans are: the
// figures then depend neither on the user's file nor on plans made under the
// board's time limit (which for 2-D transforms are several times slower).
class PrivateWisdom {
  public:
    PrivateWisdom() {
        char name[] = "/tmp/zadador-bench-cache-XXXXXX";
        if (mkdtemp(name) == nullptr) {
            return;
        }
        dir_ = name;
        setenv("XDG_CACHE_HOME", dir_.c_str(), 1);
        const auto start = std::chrono::steady_clock::now();
        std::vector<unsigned> one, two;
        for (unsigned n = 256; n <= 65536; n *= 2) {
            one.push_back(n);
        }
        for (unsigned n = 256; n <= 2048; n *= 2) {
            two.push_back(n);
        }
        const unsigned threaded[] = {1024, 2048};
        const bool ok = vizi_emu_configure("threads=1") == 0 &&
                        vizi_emu_warm_up(1, one.data(), static_cast<int>(one.size())) == 0 &&
                        vizi_emu_warm_up(2, two.data(), static_cast<int>(two.size())) == 0 &&
                        vizi_emu_configure("threads=auto") == 0 &&
                        vizi_emu_warm_up(2, threaded, 2) == 0 &&
                        vizi_emu_configure("threads=1") == 0;
        std::fprintf(
            stderr, "board plans %s in %.1f s (%s)\n", ok ? "made" : "NOT made",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            dir_.c_str());
    }
    ~PrivateWisdom() {
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    PrivateWisdom(const PrivateWisdom&) = delete;
    PrivateWisdom& operator=(const PrivateWisdom&) = delete;

  private:
    std::string dir_;
};

}  // namespace

}  // namespace zadador_bench

int main(int argc, char** argv) {
    using namespace zadador_bench;
    RegisterOneDimensional();
    RegisterTwoDimensional();
    RegisterCrossCorrelation();
    RegisterCommand();
    RegisterDriverCall();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    const PrivateWisdom wisdom;
    benchmark::AddCustomContext("fftw", fftwf_version);
    benchmark::AddCustomContext("hardware_threads",
                                std::to_string(std::thread::hardware_concurrency()));
    benchmark::AddCustomContext(
        "board",
        "emulated (libvizi32), FFTW engine, full FFTW_MEASURE plans, 1 board thread "
        "unless threads:auto");
    benchmark::AddCustomContext("board_threads_auto",
                                std::to_string(std::min(8u, std::thread::hardware_concurrency())));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RemoveBoardFiles();
    return 0;
}
