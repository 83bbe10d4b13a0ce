// The emulated board as the benchmarks need it: a private directory with the
// board program images and a registry file naming it, the library started on
// it in either emulator mode and with either wait limit, and the transform
// size set.
#pragma once

#include <cstdint>
#include <string>

namespace zadador_bench {

enum class EmuMode { kInline, kThreaded };

struct BoardConfig {
    EmuMode mode = EmuMode::kInline;
    std::uint32_t waitLimitMs = 30000;  // the registry value TIMEOUT; 0 waits for ever
    unsigned threads = 1;               // the emulator's threads setting; 0 its default

    bool operator==(const BoardConfig&) const = default;
};

// One board thread, as the single-thread FFTW references have.
inline constexpr BoardConfig kDefaultBoard{};
// The board's default threads for large 2-D transforms.
inline constexpr BoardConfig kThreadedBoard{EmuMode::kInline, 30000, 0};

// Makes the library ready on the emulated board with config: writes the
// registry file, sets the emulator mode and threads and runs ZOBAR_Libinit(0, 0) unless
// that config is already in use. False, with error set, on failure.
bool EnsureBoard(const BoardConfig& config, std::string& error);

// ZOBAR_Fftinit(n, 1) unless n is the size in use (forward transforms
// unscaled). Needs EnsureBoard first.
bool EnsureSize(int n, std::string& error);

// Removes the private directory. Harmless when there is none.
void RemoveBoardFiles();

}  // namespace zadador_bench
