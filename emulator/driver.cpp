// driver.cpp - the emulated driver: the ten driver operations, the control
// API, and the mailbox service that runs the board program either inside
// the driver calls (inline) or on a thread of its own (threaded).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "board_memory.h"
#include "board_program.h"
#include "fft_engine.h"
#include "fftw_wisdom.h"
#include "mailbox.h"
#include "program_image.h"
#include "settings.h"
#include "trace.h"
#include "zadador/emulator.h"
#include "zadador/vizi32.h"

namespace vizi::emu {
namespace {

constexpr int kBoards = 16;
constexpr int kTraceWords = 4;
// One counted poll of a delay setting lasts this long in threaded mode.
constexpr std::chrono::microseconds kThreadedPoll{10};
constexpr std::chrono::milliseconds kIdleWait{1};
// Largest 2-D size vizi_emu_warm_up() plans: its scratch array is 8*N*N bytes.
constexpr std::uint64_t kMaxWarmUp2d = 4096;

std::string hex_words(const void* words, int count) {
    std::string out;
    const auto* p = static_cast<const unsigned char*>(words);
    for (int i = 0; i < count && i < kTraceWords; ++i) {
        std::uint32_t v;
        std::memcpy(&v, p + 4 * i, 4);
        out += format(" 0x%08X", v);
    }
    if (count > kTraceWords) {
        out += " ...";
    }
    return out;
}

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

class Driver {
  public:
    static Driver& instance() {
        static Driver driver;
        return driver;
    }

    ~Driver() { stop_board(); }

    int open() {
        std::lock_guard lock(mutex_);
        begin_call();
        int result = env_bad_ ? 1 : settings_.open.value_or(0);
        if (result == 0) {
            opened_ = true;
        }
        trace_with([&] { return format("open = %d", result); });
        return result;
    }

    int board_open(int board) {
        std::lock_guard lock(mutex_);
        begin_call();
        int result = 0;
        if (settings_.boardopen) {
            result = *settings_.boardopen;
            if (result != 0 && !ensure_memory()) {
                result = 0;
            }
        } else if (board >= 0 && board < kBoards) {
            result = ensure_memory() ? 1 : 0;
        }
        trace_with([&] { return format("boardopen %d = %d", board, result); });
        return result;
    }

    int board_select(int board) {
        std::lock_guard lock(mutex_);
        begin_call();
        const int result = board >= 0 && board < kBoards ? 0 : 1;
        if (result == 0) {
            selected_ = board;
        }
        trace_with([&] { return format("select %d = %d", board, result); });
        return result;
    }

    int load_program(const char* path) {
        std::lock_guard lock(mutex_);
        begin_call();
        const int result = load_locked(path);
        trace_with(
            [&] { return format("load \"%s\" = %d", path != nullptr ? path : "(null)", result); });
        return result;
    }

    int run_program() {
        std::lock_guard lock(mutex_);
        begin_call();
        const int result = run_locked();
        trace_with([&] { return format("run = %d", result); });
        return result;
    }

    int get_symbol(const char* path, const char* name, std::uint32_t* address) {
        std::lock_guard lock(mutex_);
        begin_call();
        int result = 1;
        std::uint32_t found = 0;
        if (path != nullptr && name != nullptr && address != nullptr) {
            std::optional<ProgramImage> other;
            const ProgramImage* image = nullptr;
            if (image_ && host_path(path) == image_path_) {
                image = &*image_;
            } else {
                std::string error;
                other = read_image(path, error);
                image = other ? &*other : nullptr;
            }
            if (image != nullptr) {
                if (const auto a = image->symbol(name)) {
                    found = *a;
                    *address = found;
                    result = 0;
                }
            }
        }
        trace_with([&] {
            return format("symbol \"%s\" %s -> 0x%08X = %d", path != nullptr ? path : "(null)",
                          name != nullptr ? name : "(null)", found, result);
        });
        return result;
    }

    int read_word(std::uint32_t address, void* word) {
        std::lock_guard lock(mutex_);
        begin_call();
        if (word == nullptr || !memory_.holds(address, 1)) {
            trace_with([&] { return format("read 0x%04X = 1", address); });
            return 1;
        }
        const std::uint32_t v = host_load(address);
        std::memcpy(word, &v, 4);
        trace_with([&] { return format("read 0x%04X -> 0x%08X = 0", address, v); });
        return 0;
    }

    int write_word(std::uint32_t address, const void* word, int flag) {
        std::lock_guard lock(mutex_);
        begin_call();
        if (word == nullptr || !memory_.holds(address, 1)) {
            trace_with([&] { return format("write 0x%04X flag %d = 1", address, flag); });
            return 1;
        }
        std::uint32_t v;
        std::memcpy(&v, word, 4);
        if (trace_.on()) {
            const char* name = address == kCommand ? BoardProgram::command_name(v) : nullptr;
            trace_with([&] {
                return format("write 0x%04X <- 0x%08X flag %d = 0%s%s", address, v, flag,
                              name != nullptr ? "  # " : "", name != nullptr ? name : "");
            });
        }
        host_store(address, v);
        return 0;
    }

    int write_block(std::uint32_t address, int count, const void* words, int last) {
        std::lock_guard lock(mutex_);
        begin_call();
        int result = 1;
        if (settings_.writeblock && *settings_.writeblock != 0) {
            result = *settings_.writeblock;
        } else if (words != nullptr && count > 0 &&
                   memory_.holds(address, static_cast<std::uint64_t>(count))) {
            if (touches_mailbox(address, count)) {
                const auto* p = static_cast<const unsigned char*>(words);
                for (int i = 0; i < count; ++i) {
                    std::uint32_t v;
                    std::memcpy(&v, p + 4 * static_cast<std::size_t>(i), 4);
                    host_store(address + 4 * static_cast<std::uint32_t>(i), v);
                }
            } else {
                std::memcpy(memory_.bytes(address), words, 4 * static_cast<std::size_t>(count));
            }
            result = settings_.writeblock.value_or(0);
        }
        if (trace_.on()) {
            trace_with([&] {
                return format("writeblock 0x%04X count %d last %d <-", address, count, last) +
                       (result == 0 ? hex_words(words, count) : std::string()) +
                       format(" = %d", result);
            });
        }
        return result;
    }

    int read_block(std::uint32_t address, int count, void* words) {
        std::lock_guard lock(mutex_);
        begin_call();
        int result = 1;
        if (words != nullptr && count > 0 &&
            memory_.holds(address, static_cast<std::uint64_t>(count))) {
            if (touches_mailbox(address, count)) {
                auto* p = static_cast<unsigned char*>(words);
                for (int i = 0; i < count; ++i) {
                    const std::uint32_t v = host_load(address + 4 * static_cast<std::uint32_t>(i));
                    std::memcpy(p + 4 * static_cast<std::size_t>(i), &v, 4);
                }
            } else {
                std::memcpy(words, memory_.bytes(address), 4 * static_cast<std::size_t>(count));
            }
            result = 0;
        }
        if (trace_.on()) {
            trace_with([&] {
                return format("readblock 0x%04X count %d ->", address, count) +
                       (result == 0 ? hex_words(words, count) : std::string()) +
                       format(" = %d", result);
            });
        }
        return result;
    }

    int configure(const char* text) {
        std::lock_guard lock(mutex_);
        ensure_env();
        std::string error;
        Settings next = settings_;
        SettingsChange change;
        if (text == nullptr || !apply_settings(text, next, error, &change)) {
            std::fprintf(stderr, "vizi32 emulator: vizi_emu_configure: %s\n",
                         text == nullptr ? "null settings" : error.c_str());
            return 1;
        }
        if (change.trace && !trace_.open(next.trace)) {
            std::fprintf(stderr, "vizi32 emulator: vizi_emu_configure: cannot open trace %s\n",
                         next.trace.c_str());
            return 1;
        }
        {
            std::lock_guard controls(controls_mutex_);
            settings_ = std::move(next);
            if (change.areano) {
                ++areano_generation_;
            }
        }
        if (change.areano && running_ && running_mode_ == RunMode::inline_mode) {
            program_->write_areano(settings_.areano);
            areano_seen_ = areano_generation_;
        }
        return 0;
    }

    void reset() {
        std::lock_guard lock(mutex_);
        stop_board();
        program_.reset();
        image_.reset();
        image_path_.clear();
        memory_.release();
        opened_ = false;
        selected_ = 0;
        calls_ = 0;
        {
            std::lock_guard controls(controls_mutex_);
            settings_ = Settings{};
            ++areano_generation_;
        }
        trace_.close();
        env_read_ = false;
        ensure_env();
    }

    // Plans outside the host lock: planning takes seconds, and the board
    // thread plans under FFTW's own lock.
    int warm_up(int rank, const unsigned* sizes, int count) {
        std::string wisdom;
        {
            std::lock_guard lock(mutex_);
            ensure_env();
            wisdom = wisdom_file(settings_.wisdom);
        }
        if ((rank != 1 && rank != 2) || count < 0 || (count > 0 && sizes == nullptr)) {
            return 1;
        }
        const std::uint64_t largest = rank == 1 ? kMaxSize : kMaxWarmUp2d;
        for (int i = 0; i < count; ++i) {
            if (sizes[i] < 2 || (sizes[i] & (sizes[i] - 1)) != 0 || sizes[i] > largest) {
                return 1;
            }
        }
        switch (fftw_warm_up(wisdom, rank, sizes, count)) {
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

    unsigned long long call_count() {
        std::lock_guard lock(mutex_);
        ensure_env();
        return calls_;
    }

  private:
    enum class Phase { idle, ack_pending, ack_high, dropping };

    Driver() = default;

    void begin_call() {
        ensure_env();
        ++calls_;
    }

    // Builds the line only while tracing.
    template <class MakeLine>
    void trace_with(MakeLine make_line) {
        if (trace_.on()) {
            trace_.line(make_line());
        }
    }

    // ZADADOR_EMU is read once, on first use and again after a reset.
    void ensure_env() {
        if (env_read_) {
            return;
        }
        env_read_ = true;
        env_bad_ = false;
        const char* env = std::getenv("ZADADOR_EMU");
        if (env == nullptr) {
            return;
        }
        std::string error;
        Settings next = settings_;
        SettingsChange change;
        if (!apply_settings(env, next, error, &change)) {
            std::fprintf(stderr, "vizi32 emulator: ZADADOR_EMU: %s\n", error.c_str());
            env_bad_ = true;
            return;
        }
        if (change.trace && !trace_.open(next.trace)) {
            std::fprintf(stderr, "vizi32 emulator: ZADADOR_EMU: cannot open trace %s\n",
                         next.trace.c_str());
            env_bad_ = true;
            return;
        }
        std::lock_guard controls(controls_mutex_);
        settings_ = std::move(next);
    }

    bool ensure_memory() {
        if (memory_.allocated() && memory_.size() == settings_.memory) {
            return true;
        }
        stop_board();
        program_.reset();
        running_ = false;
        return memory_.allocate(settings_.memory);
    }

    int load_locked(const char* path) {
        stop_board();
        program_.reset();
        if (settings_.load && *settings_.load != 0) {
            return *settings_.load;
        }
        if (path == nullptr) {
            return 1;
        }
        std::string error;
        auto image = read_image(path, error);
        if (image && !ensure_memory()) {
            error = "board memory cannot be allocated";
            image.reset();
        }
        if (image && !image_fits(*image, memory_.size(), error)) {
            error = host_path(path) + ": " + error;
            image.reset();
        }
        if (!image) {
            trace_with([&] { return "# load failed: " + error; });
            image_.reset();
            image_path_.clear();
            return settings_.load.value_or(1) == 0 ? 0 : 1;
        }
        image_ = std::move(image);
        image_path_ = host_path(path);
        return settings_.load.value_or(0);
    }

    int run_locked() {
        stop_board();
        program_.reset();
        if (settings_.run && *settings_.run != 0) {
            return *settings_.run;
        }
        if (!image_ || !memory_.allocated()) {
            return 1;
        }
        const std::string wisdom = wisdom_file(settings_.wisdom);
        if (!engine_ || engine_kind_ != settings_.engine || engine_plan_ != settings_.plan ||
            engine_wisdom_ != wisdom) {
            engine_ = settings_.engine == EngineKind::fftw
                          ? make_fftw_engine(settings_.plan, wisdom)
                          : make_portable_engine();
            engine_kind_ = settings_.engine;
            engine_plan_ = settings_.plan;
            engine_wisdom_ = wisdom;
        }
        program_ = std::make_unique<BoardProgram>(memory_, *image_, *engine_, trace_);
        {
            std::lock_guard controls(controls_mutex_);
            program_->start(settings_.areano);
            areano_seen_ = areano_generation_;
        }
        phase_ = Phase::idle;
        polls_ = 0;
        busy_polls_ = 0;
        busy_hold_ = false;
        running_ = true;
        running_mode_ = settings_.mode;
        if (running_mode_ == RunMode::threaded) {
            stop_ = false;
            thread_ = std::thread([this] { board_thread(); });
        }
        return settings_.run.value_or(0);
    }

    void stop_board() {
        if (thread_.joinable()) {
            {
                std::lock_guard wake(wake_mutex_);
                stop_ = true;
            }
            wake_cv_.notify_all();
            thread_.join();
        }
        running_ = false;
    }

    static bool touches_mailbox(std::uint32_t address, int count) {
        const std::uint64_t end = address + 4 * static_cast<std::uint64_t>(count);
        return address < kMailboxEnd && end > kMailboxBegin;
    }

    // ---- host side of the mailbox ------------------------------------

    std::uint32_t host_load(std::uint32_t address) {
        if (!in_mailbox(address)) {
            return memory_.load(address);
        }
        if (running_ && running_mode_ == RunMode::inline_mode && address == kAcknowledge) {
            inline_poll_acknowledge();
        }
        std::uint32_t v = memory_.shared(address).load(std::memory_order_acquire);
        if (running_ && address == kBusy && v == 0) {
            if (settings_.stall == Stall::busy) {
                v = 1;
            } else if (running_mode_ == RunMode::inline_mode) {
                if (busy_polls_ > 0) {
                    --busy_polls_;
                    v = 1;
                }
            } else if (busy_hold_.load(std::memory_order_acquire)) {
                v = 1;
            }
        }
        return v;
    }

    void host_store(std::uint32_t address, std::uint32_t v) {
        if (!in_mailbox(address)) {
            memory_.store(address, v);
            return;
        }
        memory_.shared(address).store(v, std::memory_order_release);
        if (running_ && address == kRequest) {
            if (running_mode_ == RunMode::inline_mode) {
                inline_request(v);
            } else {
                { std::lock_guard wake(wake_mutex_); }
                wake_cv_.notify_all();
            }
        }
    }

    // ---- inline board: served inside the driver calls -----------------

    void inline_request(std::uint32_t v) {
        if (v != 0) {
            if (phase_ != Phase::idle) {
                return;
            }
            phase_ = Phase::ack_pending;
            polls_ = 0;
            done_ = false;
            memory_.shared(kBusy).store(1, std::memory_order_relaxed);
            if (settings_.stall != Stall::ack) {
                answer();
                done_ = true;
            }
        } else if (phase_ == Phase::ack_high) {
            phase_ = Phase::dropping;
            polls_ = 0;
        } else if (phase_ == Phase::ack_pending) {
            phase_ = Phase::idle;
        }
    }

    void inline_poll_acknowledge() {
        if (polls_ < UINT32_MAX) {
            ++polls_;
        }
        if (phase_ == Phase::ack_pending && polls_ >= settings_.ackdelay &&
            settings_.stall != Stall::ack) {
            if (!done_) {
                answer();
                done_ = true;
            }
            memory_.shared(kAcknowledge).store(1, std::memory_order_relaxed);
            phase_ = Phase::ack_high;
        } else if (phase_ == Phase::dropping && polls_ >= settings_.dropdelay &&
                   settings_.stall != Stall::drop) {
            memory_.shared(kAcknowledge).store(0, std::memory_order_relaxed);
            phase_ = Phase::idle;
            busy_polls_ = settings_.busydelay;
        }
    }

    // ---- board side, both modes ---------------------------------------

    struct Controls {
        std::uint32_t ackdelay, dropdelay, busydelay;
    };

    // Takes the command code, does the work (or the forced answer) and
    // leaves the result word. Runs on the board's side of the mailbox.
    Controls answer() {
        const std::uint32_t code = memory_.shared(kCommand).load(std::memory_order_relaxed);
        std::optional<std::int32_t> forced;
        Controls c{};
        {
            std::lock_guard controls(controls_mutex_);
            if (const auto it = settings_.results.find(static_cast<std::int32_t>(code));
                it != settings_.results.end()) {
                forced = it->second;
            }
            if (areano_seen_ != areano_generation_) {
                program_->write_areano(settings_.areano);
                areano_seen_ = areano_generation_;
            }
            c = {settings_.ackdelay, settings_.dropdelay, settings_.busydelay};
        }
        std::uint32_t result;
        if (forced) {
            result = static_cast<std::uint32_t>(*forced);
            if (trace_.on()) {
                const char* name = BoardProgram::command_name(code);
                trace_.line(
                    format("# board %s forced = %d", name != nullptr ? name : "command", *forced));
            }
        } else {
            result = program_->execute(code);
        }
        memory_.shared(kResult).store(result, std::memory_order_relaxed);
        return c;
    }

    // ---- threaded board ----------------------------------------------

    Stall current_stall() {
        std::lock_guard controls(controls_mutex_);
        return settings_.stall;
    }

    // Waits until pred() or a stop; false on stop.
    template <class Pred>
    bool wait_for(Pred pred) {
        std::unique_lock wake(wake_mutex_);
        while (!stop_) {
            if (pred()) {
                return true;
            }
            wake_cv_.wait_for(wake, kIdleWait);
        }
        return false;
    }

    // Sleeps polls counted polls; false on stop.
    bool delay(std::uint32_t polls) {
        if (polls == 0) {
            return !stop_.load();
        }
        std::unique_lock wake(wake_mutex_);
        return !wake_cv_.wait_for(wake, kThreadedPoll * polls, [this] { return stop_.load(); });
    }

    void board_thread() {
        auto request = [this] { return memory_.shared(kRequest).load(std::memory_order_acquire); };
        while (true) {
            if (!wait_for([&] { return request() != 0; })) {
                return;
            }
            busy_hold_.store(true, std::memory_order_release);
            memory_.shared(kBusy).store(1, std::memory_order_release);
            if (!wait_for([&] { return current_stall() != Stall::ack; })) {
                return;
            }
            const Controls c = answer();
            if (!delay(c.ackdelay)) {
                return;
            }
            memory_.shared(kAcknowledge).store(1, std::memory_order_release);
            if (!wait_for([&] { return request() == 0; }) || !delay(c.dropdelay) ||
                !wait_for([&] { return current_stall() != Stall::drop; })) {
                return;
            }
            if (c.busydelay == 0) {
                busy_hold_.store(false, std::memory_order_release);
            }
            memory_.shared(kAcknowledge).store(0, std::memory_order_release);
            if (c.busydelay != 0) {
                if (!delay(c.busydelay)) {
                    return;
                }
                busy_hold_.store(false, std::memory_order_release);
            }
        }
    }

    // Host side, guarded by mutex_.
    HostLock mutex_;
    bool env_read_ = false;
    bool env_bad_ = false;
    bool opened_ = false;
    int selected_ = 0;
    unsigned long long calls_ = 0;
    BoardMemory memory_;
    std::optional<ProgramImage> image_;
    std::string image_path_;
    std::unique_ptr<FftEngine> engine_;
    EngineKind engine_kind_ = EngineKind::portable;
    PlanRigour engine_plan_ = PlanRigour::estimate;
    std::string engine_wisdom_;
    std::unique_ptr<BoardProgram> program_;
    bool running_ = false;
    RunMode running_mode_ = RunMode::inline_mode;
    Phase phase_ = Phase::idle;
    std::uint32_t polls_ = 0;
    std::uint32_t busy_polls_ = 0;
    bool done_ = false;
    Trace trace_;

    // Settings: written under mutex_ and controls_mutex_ together, read by
    // the board thread under controls_mutex_.
    std::mutex controls_mutex_;
    Settings settings_;
    std::uint64_t areano_generation_ = 0;
    std::uint64_t areano_seen_ = 0;  // board side

    // Threaded board.
    std::thread thread_;
    std::mutex wake_mutex_;
    std::condition_variable wake_cv_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> busy_hold_{false};
};

}  // namespace
}  // namespace vizi::emu

using vizi::emu::Driver;

extern "C" {

VIZI_API int VIZI_CALL DrvOpen(void) {
    return Driver::instance().open();
}

VIZI_API int VIZI_CALL DrvBoardOpen(int board) {
    return Driver::instance().board_open(board);
}

VIZI_API int VIZI_CALL DrvBoardSelect(int board) {
    return Driver::instance().board_select(board);
}

VIZI_API int VIZI_CALL DrvLoadProgram(const char* path) {
    return Driver::instance().load_program(path);
}

VIZI_API int VIZI_CALL DrvRunProgram(void) {
    return Driver::instance().run_program();
}

VIZI_API int VIZI_CALL DrvGetSymbol(const char* path, const char* name, uint32_t* address) {
    return Driver::instance().get_symbol(path, name, address);
}

VIZI_API int VIZI_CALL DrvReadWord(uint32_t address, void* word) {
    return Driver::instance().read_word(address, word);
}

VIZI_API int VIZI_CALL DrvWriteWord(uint32_t address, const void* word, int flag) {
    return Driver::instance().write_word(address, word, flag);
}

VIZI_API int VIZI_CALL DrvWriteBlock(uint32_t address, int count, const void* words, int last) {
    return Driver::instance().write_block(address, count, words, last);
}

VIZI_API int VIZI_CALL DrvReadBlock(uint32_t address, int count, void* words) {
    return Driver::instance().read_block(address, count, words);
}

VIZI_API int VIZI_CALL vizi_emu_configure(const char* settings) {
    return Driver::instance().configure(settings);
}

VIZI_API void VIZI_CALL vizi_emu_reset(void) {
    Driver::instance().reset();
}

VIZI_API int VIZI_CALL vizi_emu_warm_up(int rank, const unsigned int* sizes, int count) {
    return Driver::instance().warm_up(rank, sizes, count);
}

VIZI_API unsigned long long VIZI_CALL vizi_emu_call_count(void) {
    return Driver::instance().call_count();
}

}  // extern "C"
