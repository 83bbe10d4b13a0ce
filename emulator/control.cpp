// control.cpp - the emulator's control API (vizi_emu_configure, _reset,
// _call_count, _overlap_count, _warm_up), the overlap probe and the settings it applies, from
// ZADADOR_EMU and from the process itself.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "emulated_driver.h"
#include "fftw_wisdom.h"
#include "zadador/emulator.h"

namespace vizi::emu {

bool EmulatedDriver::apply(const char* text, const char* source) {
    std::string error;
    Settings next = settings();
    SettingsChange change;
    if (text == nullptr || !apply_settings(text, next, error, &change)) {
        std::fprintf(stderr, "vizi32 emulator: %s: %s\n", source,
                     text == nullptr ? "null settings" : error.c_str());
        return false;
    }
    // Trace::open keeps the running trace when the new file cannot be
    // opened, so a refused string leaves everything as it was.
    if (change.trace && !trace_.open(next.trace)) {
        std::fprintf(stderr, "vizi32 emulator: %s: cannot open trace %s\n", source,
                     next.trace.c_str());
        return false;
    }
    {
        std::lock_guard controls(shared_.mutex);
        settings() = std::move(next);
        if (change.areano) {
            ++shared_.areano_generation;
        }
    }
    if (mailbox_) {
        mailbox_->settings_changed();
    }
    publish_fast_path();
    fast_path.probe_us.store(settings().overlap_probe, std::memory_order_relaxed);
    return true;
}

void DriverCall::probe_enter(const char* name) noexcept {
    probed_ = true;
    if (fast_path.in_call.fetch_add(1, std::memory_order_acq_rel) != 0) {
        if (fast_path.overlaps.fetch_add(1, std::memory_order_relaxed) == 0) {
            std::fprintf(stderr,
                         "vizi32 emulator: overlap_probe: %s began while another driver call was "
                         "in progress (calls must not overlap)\n",
                         name);
        }
    }
    std::this_thread::sleep_for(
        std::chrono::microseconds(fast_path.probe_us.load(std::memory_order_relaxed)));
}

void EmulatedDriver::ensure_env() {
    if (env_read_) {
        return;
    }
    env_read_ = true;
    env_bad_ = false;
    if (const char* env = std::getenv("ZADADOR_EMU")) {
        env_bad_ = !apply(env, "ZADADOR_EMU");
    }
}

int EmulatedDriver::configure(const char* text) {
    std::lock_guard lock(lock_);
    ensure_env();
    return apply(text, "vizi_emu_configure") ? 0 : 1;
}

std::string EmulatedDriver::wisdom_file_setting() {
    std::lock_guard lock(lock_);
    ensure_env();
    return wisdom_file(settings().wisdom);
}

unsigned EmulatedDriver::threads_setting() {
    std::lock_guard lock(lock_);
    ensure_env();
    return settings().threads;
}

void EmulatedDriver::reset() {
    std::lock_guard lock(lock_);
    fast_path.limit_words.store(0, std::memory_order_release);
    stop_board();
    image_.reset();
    image_path_.clear();
    memory_.release();
    fast_path.calls.store(0, std::memory_order_relaxed);
    fast_path.probe_us.store(0, std::memory_order_relaxed);
    fast_path.overlaps.store(0, std::memory_order_relaxed);
    {
        std::lock_guard controls(shared_.mutex);
        settings() = Settings{};
        ++shared_.areano_generation;
    }
    trace_.close();
    env_read_ = false;
    ensure_env();
    publish_fast_path();
    fast_path.probe_us.store(settings().overlap_probe, std::memory_order_relaxed);
}

namespace {

// Largest 2-D size vizi_emu_warm_up() plans: its scratch array is 8*N*N bytes.
constexpr std::uint64_t kMaxWarmUp2d = 4096;

// Plans outside the host lock: planning takes seconds, and the board
// thread plans under FFTW's own lock.
int warm_up(int rank, const unsigned* sizes, int count) {
    const std::string wisdom = driver.wisdom_file_setting();
    const unsigned threads = driver.threads_setting();
    if ((rank != 1 && rank != 2) || count < 0 || (count > 0 && sizes == nullptr)) {
        return 1;
    }
    const std::uint64_t largest = rank == 1 ? kMaxSize : kMaxWarmUp2d;
    for (int i = 0; i < count; ++i) {
        if (sizes[i] < 2 || (sizes[i] & (sizes[i] - 1)) != 0 || sizes[i] > largest) {
            return 1;
        }
    }
    switch (fftw_warm_up(wisdom, rank, sizes, count, threads)) {
        case WarmUp::kept:
            return 0;
        case WarmUp::not_kept:
            return 2;
        case WarmUp::failed:
            return 3;
        case WarmUp::no_planner:
            break;
    }
    return 4;
}

}  // namespace
}  // namespace vizi::emu

using vizi::emu::driver;

extern "C" {

VIZI_API int VIZI_CALL vizi_emu_configure(const char* settings) {
    return driver.configure(settings);
}

VIZI_API void VIZI_CALL vizi_emu_reset(void) {
    driver.reset();
}

VIZI_API int VIZI_CALL vizi_emu_warm_up(int rank, const unsigned int* sizes, int count) {
    return vizi::emu::warm_up(rank, sizes, count);
}

VIZI_API unsigned long long VIZI_CALL vizi_emu_call_count(void) {
    return vizi::emu::fast_path.calls.load(std::memory_order_relaxed);
}

VIZI_API unsigned long long VIZI_CALL vizi_emu_overlap_count(void) {
    return vizi::emu::fast_path.overlaps.load(std::memory_order_relaxed);
}

}  // extern "C"
