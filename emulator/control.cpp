// control.cpp - the emulator's control API (vizi_emu_configure, _reset,
// _call_count) and the settings it applies, from ZADADOR_EMU and from the
// process itself.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "emulated_driver.h"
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
    return true;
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

void EmulatedDriver::reset() {
    std::lock_guard lock(lock_);
    fast_path.limit_words.store(0, std::memory_order_release);
    stop_board();
    image_.reset();
    image_path_.clear();
    memory_.release();
    fast_path.calls.store(0, std::memory_order_relaxed);
    {
        std::lock_guard controls(shared_.mutex);
        settings() = Settings{};
        ++shared_.areano_generation;
    }
    trace_.close();
    env_read_ = false;
    ensure_env();
    publish_fast_path();
}

}  // namespace vizi::emu

using vizi::emu::driver;

extern "C" {

VIZI_API int VIZI_CALL vizi_emu_configure(const char* settings) {
    return driver.configure(settings);
}

VIZI_API void VIZI_CALL vizi_emu_reset(void) {
    driver.reset();
}

VIZI_API unsigned long long VIZI_CALL vizi_emu_call_count(void) {
    return vizi::emu::fast_path.calls.load(std::memory_order_relaxed);
}

}  // extern "C"
