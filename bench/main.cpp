// The benchmark program: the library on the emulated board against direct
// FFTW calls. Run it through bench/run.sh.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <string>
#include <thread>

#include "board_setup.h"
#include "paired.h"
#include "register.h"

namespace zadador_bench {

// The short circuit keeps the order EnsureSize needs, board first. On false the benchmark is
// already marked as skipped, so the caller just returns.
bool PrepareBoard(benchmark::State& state, int n) {
    std::string error;
    if (!EnsureBoard(kDefaultBoard, error) || !EnsureSize(n, error)) {
        state.SkipWithError(error.c_str());
        return false;
    }
    return true;
}

}  // namespace zadador_bench

int main(int argc, char** argv) {
    using namespace zadador_bench;
    RegisterOneDimensional();
    RegisterTwoDimensional();
    RegisterCrossCorrelation();
    RegisterCommand();
    RegisterDriverCall();
    // Initialize removes the flags it recognises from argv, so whatever is left counts as
    // unrecognised and ends the program before anything runs.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::AddCustomContext("fftw", fftwf_version);
    benchmark::AddCustomContext("hardware_threads",
                                std::to_string(std::thread::hardware_concurrency()));
    benchmark::AddCustomContext("board", "emulated (libvizi32), FFTW engine, FFTW_MEASURE plans");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Comes after the last benchmark because the registry file and images live in this directory.
    RemoveBoardFiles();
    return 0;
}
