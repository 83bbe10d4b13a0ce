// The command round trip: ZOBAR_Command on a command the board program
// answers at once, in driver calls per command and time per driver call, in
// both emulator modes, with the default wait limit (30000 ms) and without
// one. The library reads the clock only every 256 polls, so against a board
// that answers the limit should cost nothing: ratio is the time per command
// with the limit over the time without, measured in alternating blocks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "board_setup.h"
#include "register.h"
#include "zadador/emulator.h"
#include "zadador/zadador.h"

namespace zadador_bench {
namespace {

// CMD_WINDOW_EJECT: valid once a size is set, and no work on the board.
constexpr int kCheapCommand = 15;

struct Block {
    double seconds = 0.0;
    unsigned long long driverCalls = 0;
    int failures = 0;
};

Block RunBlock(int commands) {
    using Clock = std::chrono::steady_clock;
    Block b;
    const unsigned long long before = vizi_emu_call_count();
    const auto start = Clock::now();
    for (int i = 0; i < commands; ++i) {
        b.failures += ZOBAR_Command(kCheapCommand) != 0 ? 1 : 0;
    }
    const auto stop = Clock::now();
    b.driverCalls = vizi_emu_call_count() - before;
    b.seconds = std::chrono::duration<double>(stop - start).count();
    return b;
}

void BenchCommand(benchmark::State& state, EmuMode mode) {
    // A threaded board takes microseconds to wake for each command.
    const int commands = mode == EmuMode::kInline ? 4096 : 128;
    const BoardConfig limited{mode, 30000};
    const BoardConfig unlimited{mode, 0};
    std::string error;
    Block withLimit;
    Block noLimit;
    bool limitedFirst = true;
    for (auto _ : state) {
        Block pair[2];
        for (int pass = 0; pass < 2; ++pass) {
            const bool limitedPass = (pass == 0) == limitedFirst;
            state.PauseTiming();
            const bool ready =
                EnsureBoard(limitedPass ? limited : unlimited, error) && EnsureSize(256, error);
            state.ResumeTiming();
            if (!ready) {
                state.SkipWithError(error.c_str());
                break;
            }
            pair[limitedPass ? 0 : 1] = RunBlock(commands);
        }
        limitedFirst = !limitedFirst;
        state.SetIterationTime(pair[0].seconds);
        for (int i = 0; i < 2; ++i) {
            Block& total = i == 0 ? withLimit : noLimit;
            total.seconds += pair[i].seconds;
            total.driverCalls += pair[i].driverCalls;
            total.failures += pair[i].failures;
        }
    }
    // Back to what the other benchmarks expect.
    if (!EnsureBoard(kDefaultBoard, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    if (state.error_occurred()) {
        return;
    }
    if (withLimit.failures + noLimit.failures != 0) {
        state.SkipWithError("ZOBAR_Command did not return 0");
        return;
    }
    const double total = static_cast<double>(state.iterations()) * commands;
    auto perCall = [](const Block& b) {
        return b.driverCalls != 0 ? 1e9 * b.seconds / static_cast<double>(b.driverCalls) : 0.0;
    };
    state.counters["cmd_ns"] = 1e9 * withLimit.seconds / total;
    state.counters["cmd_ns_nolimit"] = 1e9 * noLimit.seconds / total;
    state.counters["calls_per_cmd"] = static_cast<double>(withLimit.driverCalls) / total;
    state.counters["calls_per_cmd_nolimit"] = static_cast<double>(noLimit.driverCalls) / total;
    state.counters["call_ns"] = perCall(withLimit);
    state.counters["call_ns_nolimit"] = perCall(noLimit);
    state.counters["ratio"] = noLimit.seconds > 0.0 ? withLimit.seconds / noLimit.seconds : 0.0;
    state.SetItemsProcessed(static_cast<std::int64_t>(total));
}

}  // namespace

void RegisterCommand() {
    benchmark::RegisterBenchmark("ZOBAR_Command/mode:inline", BenchCommand, EmuMode::kInline)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("ZOBAR_Command/mode:threaded", BenchCommand, EmuMode::kThreaded)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace zadador_bench
