// settings.h - the emulated driver's settings string (see zadador/emulator.h).
#ifndef VIZI_EMU_SETTINGS_H
#define VIZI_EMU_SETTINGS_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fft_engine.h"

namespace vizi::emu {

enum class RunMode { inline_mode, threaded };
enum class Stall { none, ack, drop, busy };
enum class EngineKind { fftw, portable };

// The threads setting's default: the host's cores, at most kMaxDefaultThreads
// (at least 1).
inline constexpr unsigned kMaxDefaultThreads = 8;
inline constexpr unsigned kMaxThreads = 64;
unsigned default_threads();

struct Settings {
    RunMode mode = RunMode::inline_mode;
    std::uint64_t memory = std::uint64_t{256} << 20;
    std::optional<int> open, boardopen, load, run, writeblock;
    std::map<std::int32_t, std::int32_t> results;
    std::int32_t areano = 0;
    std::uint32_t ackdelay = 0, dropdelay = 0, busydelay = 0;
    Stall stall = Stall::none;
    std::string trace;  // empty: no trace
    EngineKind engine = fftw_available() ? EngineKind::fftw : EngineKind::portable;
    // Threads of the fftw engine's large 2-D transforms.
    unsigned threads = default_threads();
    PlanRigour plan = PlanRigour::measure;
    std::string wisdom;               // "": the user's cache folder; "off": none; else the file
    std::uint32_t overlap_probe = 0;  // microseconds each driver call lasts at least; 0: off
};

// What an applied string changed, for the parts that need action.
struct SettingsChange {
    bool areano = false;
    bool trace = false;
};

// Applies text on top of settings. On any error nothing is applied, error
// holds one line and the result is false.
bool apply_settings(std::string_view text, Settings& settings, std::string& error,
                    SettingsChange* change = nullptr);

}  // namespace vizi::emu

#endif
