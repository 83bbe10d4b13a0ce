// The cost of one data-word driver call: DrvWriteWord and DrvReadWord of
// the emulated driver against the stand-in driver (standin_driver.cpp), a
// shared library that does one bounds check and one store or load. Both are
// loaded with dlopen(RTLD_LOCAL) and called through function pointers, in
// alternating batches of sequential addresses as a real upload makes them.
// Counters: emu_ns and standin_ns per call, ratio = emulated / stand-in.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "board_setup.h"
#include "register.h"

namespace zadador_bench {
namespace {

using WriteWord = int (*)(std::uint32_t, const void*, int);
using ReadWord = int (*)(std::uint32_t, void*);

struct Driver {
    WriteWord write = nullptr;
    ReadWord read = nullptr;
};

// The two operations of the shared library at path; false with error set
// when it cannot be loaded. The handle stays open for the process.
bool LoadDriver(const char* path, Driver& out, std::string& error) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        error = std::string("dlopen: ") + dlerror();
        return false;
    }
    out.write = reinterpret_cast<WriteWord>(dlsym(handle, "DrvWriteWord"));
    out.read = reinterpret_cast<ReadWord>(dlsym(handle, "DrvReadWord"));
    if (out.write == nullptr || out.read == nullptr) {
        error = std::string(path) + ": no DrvWriteWord or DrvReadWord";
        return false;
    }
    return true;
}

// Board words 0x0000..0x0FFC: below the mailbox and the images' symbols,
// unused by the board program.
constexpr std::uint32_t kWindowWords = 1024;
constexpr int kCallsPerBatch = 16 * 1024;

enum class Op { kWrite, kRead };

// Seconds for one batch of calls; failures counts non-zero results.
double TimeBatch(const Driver& d, Op op, int& failures) {
    using Clock = std::chrono::steady_clock;
    std::uint32_t word = 0x3F800000;
    int bad = 0;
    const auto start = Clock::now();
    if (op == Op::kWrite) {
        for (int i = 0; i < kCallsPerBatch; ++i) {
            const std::uint32_t address = 4 * (static_cast<std::uint32_t>(i) % kWindowWords);
            bad += d.write(address, &word, 0);
        }
    } else {
        for (int i = 0; i < kCallsPerBatch; ++i) {
            const std::uint32_t address = 4 * (static_cast<std::uint32_t>(i) % kWindowWords);
            bad += d.read(address, &word);
        }
    }
    benchmark::DoNotOptimize(word);
    const auto stop = Clock::now();
    failures += bad;
    return std::chrono::duration<double>(stop - start).count();
}

void BenchDriverCall(benchmark::State& state, Op op) {
    std::string error;
    Driver emulated;
    Driver standin;
    // The library opens the emulated board (DrvBoardOpen) as it does for
    // every other benchmark; the emulated driver is the one it has loaded.
    if (!EnsureBoard(kDefaultBoard, error) || !LoadDriver(ZADADOR_VIZI32_PATH, emulated, error) ||
        !LoadDriver(ZADADOR_STANDIN_PATH, standin, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    double emuTotal = 0.0;
    double standinTotal = 0.0;
    int failures = 0;
    bool emuFirst = true;
    for (auto _ : state) {
        double emuSeconds = 0.0;
        double standinSeconds = 0.0;
        for (int pass = 0; pass < 2; ++pass) {
            const bool timeEmu = (pass == 0) == emuFirst;
            (timeEmu ? emuSeconds : standinSeconds) =
                TimeBatch(timeEmu ? emulated : standin, op, failures);
        }
        emuFirst = !emuFirst;
        state.SetIterationTime(emuSeconds);
        emuTotal += emuSeconds;
        standinTotal += standinSeconds;
    }
    if (failures != 0) {
        state.SkipWithError("a driver call did not return 0");
        return;
    }
    const double perCall = 1e9 / (static_cast<double>(state.iterations()) * kCallsPerBatch);
    state.counters["emu_ns"] = emuTotal * perCall;
    state.counters["standin_ns"] = standinTotal * perCall;
    state.counters["ratio"] = standinTotal > 0.0 ? emuTotal / standinTotal : 0.0;
}

}  // namespace

void RegisterDriverCall() {
    benchmark::RegisterBenchmark("DriverCall/op:write", BenchDriverCall, Op::kWrite)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("DriverCall/op:read", BenchDriverCall, Op::kRead)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace zadador_bench
