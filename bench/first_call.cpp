// The first transform of a process: ZOBAR_Cfft at N = 65536 right after
// ZOBAR_Fftinit, against the same call once the plan exists. Run by
// bench/run.sh in fresh processes, with the wisdom file kept and without.
//
//   zadador_first_call          prints "first_ms later_ms"
//   zadador_first_call warm-up  plans N = 65536 into the wisdom file first
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board_setup.h"
#include "zadador/emulator.h"
#include "zadador/zadador.h"

int main(int argc, char** argv) {
    using namespace zadador_bench;
    using Clock = std::chrono::steady_clock;
    constexpr int kN = 65536;
    if (argc > 1 && std::strcmp(argv[1], "warm-up") == 0) {
        const unsigned n = kN;
        return vizi_emu_warm_up(1, &n, 1);
    }
    std::string error;
    if (!EnsureBoard(kDefaultBoard, error) || !EnsureSize(kN, error)) {
        std::fprintf(stderr, "zadador_first_call: %s\n", error.c_str());
        RemoveBoardFiles();
        return 1;
    }
    std::vector<float> data(2 * kN);
    const auto run = [&] {
        for (int i = 0; i < kN; ++i) {
            data[2 * i] = static_cast<float>(i % 17) - 8.0f;
            data[2 * i + 1] = 0.0f;
        }
        const auto start = Clock::now();
        const int rc = ZOBAR_Cfft(data.data());
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        return rc == 0 ? ms : -1.0;
    };
    const double first = run();
    std::vector<double> later;
    for (int i = 0; i < 9; ++i) {
        later.push_back(run());
    }
    std::sort(later.begin(), later.end());
    RemoveBoardFiles();
    if (first < 0 || later.front() < 0) {
        std::fprintf(stderr, "zadador_first_call: ZOBAR_Cfft failed\n");
        return 1;
    }
    std::printf("%.3f %.3f\n", first, later[later.size() / 2]);
    return 0;
}
