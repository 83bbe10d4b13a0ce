// emulated_driver.h - the state behind the driver operations and the
// control API: board memory, the loaded image, the running board program
// and its mailbox service, the settings and the trace.
//
// Driver calls come from one host thread at a time. A data-word access
// outside the mailbox takes no lock (driver.cpp): it reads FastPath, which
// holds what it needs. Everything else runs under the driver's lock.
#ifndef VIZI_EMU_EMULATED_DRIVER_H
#define VIZI_EMU_EMULATED_DRIVER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "board_memory.h"
#include "board_program.h"
#include "fft_engine.h"
#include "mailbox.h"
#include "program_image.h"
#include "settings.h"
#include "trace.h"

namespace vizi::emu {

// What a data-word access reads without the lock. limit_words is the
// number of words of board memory open to plain access: 0 while the memory
// is closed, a trace or the overlap probe runs, so that every access takes
// the locked way.
// base only ever moves to a larger block, stored before the limit that
// belongs to it, so that a limit read (acquire) never exceeds the block of
// the base read after it, even when a racing caller catches a change.
struct FastPath {
    std::atomic<std::uint64_t> limit_words{0};
    std::atomic<unsigned char*> base{nullptr};
    // Driver calls since the last reset. Calls do not overlap, so a relaxed
    // load and store count them without a locked instruction.
    std::atomic<std::uint64_t> calls{0};

    void count() noexcept {
        calls.store(calls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    // The overlap probe (setting overlap_probe=US): while probe_us is not 0,
    // every driver call lasts at least that long, and a call that begins
    // while another is in progress is counted in overlaps (read-modify-write
    // here: it is the overlapping calls this has to see).
    std::atomic<std::uint32_t> probe_us{0};
    std::atomic<std::uint32_t> in_call{0};
    std::atomic<std::uint64_t> overlaps{0};
};

extern constinit FastPath fast_path;

// One driver call: counted (unless the caller has counted it), and under
// the overlap probe held open for its sleep and checked against the calls in
// progress. The data-word accesses that take no lock never get here: the
// probe closes that way (publish_fast_path), so it costs them nothing.
class DriverCall {
  public:
    explicit DriverCall(const char* name, bool count = true) noexcept {
        if (count) {
            fast_path.count();
        }
        if (fast_path.probe_us.load(std::memory_order_relaxed) != 0) [[unlikely]] {
            probe_enter(name);
        }
    }
    ~DriverCall() {
        if (probed_) [[unlikely]] {
            fast_path.in_call.fetch_sub(1, std::memory_order_acq_rel);
        }
    }
    DriverCall(const DriverCall&) = delete;
    DriverCall& operator=(const DriverCall&) = delete;

  private:
    // Enters the call, counts and reports an overlap, sleeps (control.cpp).
    void probe_enter(const char* name) noexcept;
    bool probed_ = false;
};

// The lock of the host side. Driver calls come from one host thread at a
// time, so it is almost never contended, and a spin lock costs a fraction of
// a mutex there; a contended caller yields while it waits.
class HostLock {
  public:
    void lock() noexcept {
        while (taken_.exchange(true, std::memory_order_acquire)) {
            while (taken_.load(std::memory_order_relaxed)) {
                std::this_thread::yield();
            }
        }
    }
    void unlock() noexcept { taken_.store(false, std::memory_order_release); }

  private:
    std::atomic<bool> taken_{false};
};

class EmulatedDriver {
  public:
    EmulatedDriver() = default;
    ~EmulatedDriver();
    EmulatedDriver(const EmulatedDriver&) = delete;
    EmulatedDriver& operator=(const EmulatedDriver&) = delete;

    // The driver operations (emulated_driver.cpp); the callers have counted
    // the call.
    int open();
    int board_open(int board);
    int board_select(int board);
    int load_program(const char* path);
    int run_program();
    int get_symbol(const char* path, const char* name, std::uint32_t* address);
    int read_word(std::uint32_t address, void* word);
    int write_word(std::uint32_t address, const void* word, int flag);
    int write_block(std::uint32_t address, int count, const void* words, int last);
    int read_block(std::uint32_t address, int count, void* words);

    // The control API (control.cpp).
    int configure(const char* text);
    void reset();
    // The wisdom file the settings name ("" for none).
    std::string wisdom_file_setting();
    // The threads setting, for vizi_emu_warm_up().
    unsigned threads_setting();

    // The process is ending and its other threads are already gone (a
    // Windows DLL unloading at process exit): the destructor then leaves the
    // board thread and its state as they are instead of joining a thread
    // that no longer runs.
    void process_ending() noexcept { process_ending_.store(true, std::memory_order_relaxed); }

  private:
    // Reads ZADADOR_EMU once, on first use and again after a reset.
    void ensure_env();
    // Applies text on top of the settings; nothing of a refused text takes
    // effect. source names the text in the one-line report on stderr.
    bool apply(const char* text, const char* source);

    // Opens board memory of the configured size; unloads an image that no
    // longer fits it.
    bool ensure_memory();
    int load_locked(const char* path);
    int run_locked();
    void stop_board();
    // Tells the data-word path what it may access without the lock.
    void publish_fast_path();

    std::uint32_t host_load(std::uint32_t address);
    void host_store(std::uint32_t address, std::uint32_t v);

    // Builds the line only while tracing.
    template <class MakeLine>
    void trace_with(MakeLine make_line) {
        if (trace_.on()) {
            trace_.line(make_line());
        }
    }

    Settings& settings() { return shared_.settings; }

    HostLock lock_;
    std::atomic<bool> process_ending_{false};
    bool env_read_ = false;
    bool env_bad_ = false;
    BoardMemory memory_;
    Trace trace_;
    SharedSettings shared_;
    std::optional<ProgramImage> image_;
    std::string image_path_;
    std::unique_ptr<FftEngine> engine_;
    EngineKind engine_kind_ = EngineKind::portable;
    PlanRigour engine_plan_ = PlanRigour::estimate;
    std::string engine_wisdom_;
    unsigned engine_threads_ = 1;
    std::unique_ptr<BoardProgram> program_;
    std::unique_ptr<MailboxService> mailbox_;  // set while the program runs
};

extern EmulatedDriver driver;

}  // namespace vizi::emu

#endif
