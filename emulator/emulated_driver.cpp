// emulated_driver.cpp - the driver operations under the driver's lock:
// opening, loading and starting the board program, symbol look-up, the
// mailbox and traced word accesses, and block transfers.
#include "emulated_driver.h"

#include <cstring>
#include <mutex>

#include "fftw_wisdom.h"

namespace vizi::emu {
namespace {

// Board numbers 0 to 15 are accepted. The number is only checked and traced, so every accepted
// board shares the one memory and program held by the driver.
constexpr int kBoards = 16;
constexpr int kTraceWords = 4;

// Formats the leading words of a block for a trace line. A count of 6 gives four words and then "
// ...", while a count of 4 gives four words and no dots. Each word is copied out with memcpy
// because the caller's buffer need not be aligned for 32-bit access.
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

// Tests whether the half-open byte range overlaps the mailbox, so a block ending exactly at
// kMailboxBegin does not touch it. The end is computed in 64 bits: address 0xFFFFFFFC with count 2
// ends at 0x100000004, where 32 bits would wrap to 4. Callers must have checked that count is
// positive, since a negative one converts to a huge length.
bool touches_mailbox(std::uint32_t address, int count) {
    const std::uint64_t end = address + 4 * static_cast<std::uint64_t>(count);
    return address < kMailboxEnd && end > kMailboxBegin;
}

}  // namespace

// Constant initialisation makes the zero limit valid before any dynamic initialiser runs, so an
// early access already finds the lock-free way closed.
constinit FastPath fast_path;
EmulatedDriver driver;

EmulatedDriver::~EmulatedDriver() {
    if (process_ending_.load(std::memory_order_relaxed)) {
        // A thread killed at exit may have held the lock or the board
        // thread's own mutex; nothing of the board needs to outlive the
        // process, so it is left behind untouched.
        fast_path.limit_words.store(0, std::memory_order_relaxed);
        (void)mailbox_.release();
        (void)program_.release();
        return;
    }
    std::lock_guard lock(lock_);
    // Closing the lock-free way comes first, because the board memory goes away with the members
    // once this body ends.
    fast_path.limit_words.store(0, std::memory_order_release);
    stop_board();
}

int EmulatedDriver::open() {
    std::lock_guard lock(lock_);
    ensure_env();
    const int result = env_bad_ ? 1 : settings().open.value_or(0);
    trace_with([&] { return format("open = %d", result); });
    return result;
}

// Success is nonzero here, unlike the other operations, where 0 means success. A configured result
// replaces the board range check, but a nonzero one is still returned only if memory can be
// opened; a configured 0 opens nothing.
int EmulatedDriver::board_open(int board) {
    std::lock_guard lock(lock_);
    ensure_env();
    int result = 0;
    if (settings().boardopen) {
        result = *settings().boardopen;
        if (result != 0 && !ensure_memory()) {
            result = 0;
        }
    } else if (board >= 0 && board < kBoards) {
        result = ensure_memory() ? 1 : 0;
    }
    trace_with([&] { return format("boardopen %d = %d", board, result); });
    return result;
}

int EmulatedDriver::board_select(int board) {
    std::lock_guard lock(lock_);
    ensure_env();
    const int result = board >= 0 && board < kBoards ? 0 : 1;
    trace_with([&] { return format("select %d = %d", board, result); });
    return result;
}

int EmulatedDriver::load_program(const char* path) {
    std::lock_guard lock(lock_);
    ensure_env();
    const int result = load_locked(path);
    trace_with(
        [&] { return format("load \"%s\" = %d", path != nullptr ? path : "(null)", result); });
    return result;
}

int EmulatedDriver::run_program() {
    std::lock_guard lock(lock_);
    ensure_env();
    const int result = run_locked();
    trace_with([&] { return format("run = %d", result); });
    return result;
}

// Looks the name up in the loaded image when the path names it, otherwise in an image read for
// this call alone, which leaves the loaded program as it was. On failure *address is not written.
int EmulatedDriver::get_symbol(const char* path, const char* name, std::uint32_t* address) {
    std::lock_guard lock(lock_);
    ensure_env();
    int result = 1;
    std::uint32_t found = 0;
    if (path != nullptr && name != nullptr && address != nullptr) {
        std::optional<ProgramImage> other;
        const ProgramImage* image = nullptr;
        // image_path_ was stored through host_path(), so the argument must go through it too
        // before the comparison; different spellings could otherwise miss the loaded image.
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

int EmulatedDriver::read_word(std::uint32_t address, void* word) {
    std::lock_guard lock(lock_);
    ensure_env();
    if (word == nullptr || !memory_.holds(address, 1)) {
        trace_with([&] { return format("read 0x%04X = 1", address); });
        return 1;
    }
    // The word is loaded once and kept, so the trace shows exactly the value the caller gets; a
    // running board could change a mailbox word between two loads.
    const std::uint32_t v = host_load(address);
    std::memcpy(word, &v, 4);
    trace_with([&] { return format("read 0x%04X -> 0x%08X = 0", address, v); });
    return 0;
}

int EmulatedDriver::write_word(std::uint32_t address, const void* word, int flag) {
    std::lock_guard lock(lock_);
    ensure_env();
    if (word == nullptr || !memory_.holds(address, 1)) {
        trace_with([&] { return format("write 0x%04X flag %d = 1", address, flag); });
        return 1;
    }
    std::uint32_t v;
    std::memcpy(&v, word, 4);
    // The line is written before the store, so it precedes whatever the store sets off in the
    // board. The flag is only traced and does not affect the write.
    if (trace_.on()) {
        const char* name = address == kCommand ? BoardProgram::command_name(v) : nullptr;
        trace_.line(format("write 0x%04X <- 0x%08X flag %d = 0%s%s", address, v, flag,
                           name != nullptr ? "  # " : "", name != nullptr ? name : ""));
    }
    host_store(address, v);
    return 0;
}

int EmulatedDriver::write_block(std::uint32_t address, int count, const void* words, int last) {
    std::lock_guard lock(lock_);
    ensure_env();
    int result = 1;
    // A configured nonzero result refuses the block before anything is copied. A configured 0 does
    // not override the checks below: bad arguments still return 1.
    if (settings().writeblock && *settings().writeblock != 0) {
        result = *settings().writeblock;
    } else if (words != nullptr && count > 0 &&
               memory_.holds(address, static_cast<std::uint64_t>(count))) {
        // A block that overlaps the mailbox goes word by word in ascending address order, so that
        // host_store() can hand each mailbox word to the running service. A plain memcpy would
        // bypass it.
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
        result = settings().writeblock.value_or(0);
    }
    trace_with([&] {
        // The words are dumped only on success, because after a refusal the pointer may be null or
        // the count meaningless.
        return format("writeblock 0x%04X count %d last %d <-", address, count, last) +
               (result == 0 ? hex_words(words, count) : std::string()) + format(" = %d", result);
    });
    return result;
}

int EmulatedDriver::read_block(std::uint32_t address, int count, void* words) {
    std::lock_guard lock(lock_);
    ensure_env();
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
    trace_with([&] {
        return format("readblock 0x%04X count %d ->", address, count) +
               (result == 0 ? hex_words(words, count) : std::string()) + format(" = %d", result);
    });
    return result;
}

// Keeps memory that already has the configured size, contents included. Otherwise the order
// matters: the board stops and the lock-free way closes before the block is replaced, and
// publish_fast_path() reopens it only afterwards, leaving it closed if allocation failed.
bool EmulatedDriver::ensure_memory() {
    if (memory_.allocated() && memory_.size() == settings().memory) {
        return true;
    }
    stop_board();
    fast_path.limit_words.store(0, std::memory_order_release);
    const bool opened = memory_.allocate(settings().memory);
    std::string error;
    if (image_ && (!opened || !image_fits(*image_, memory_.size(), error))) {
        trace_with([&] { return "# program unloaded: " + image_path_ + ": " + error; });
        image_.reset();
        image_path_.clear();
    }
    publish_fast_path();
    return opened;
}

// The board stops even if the load is then refused. A configured nonzero result or a null path
// leaves the previous image loaded, whereas a file that cannot be read or does not fit unloads it.
int EmulatedDriver::load_locked(const char* path) {
    stop_board();
    if (settings().load && *settings().load != 0) {
        return *settings().load;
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
    // This must follow ensure_memory(), since the fit depends on the size just opened. The new
    // image stays in a local until it passes, so image_ never holds one that failed the check.
    if (image && !image_fits(*image, memory_.size(), error)) {
        error = host_path(path) + ": " + error;
        image.reset();
    }
    if (!image) {
        trace_with([&] { return "# load failed: " + error; });
        image_.reset();
        image_path_.clear();
        // Only an unset or zero setting gets this far. A configured 0 reports success with no
        // image loaded, and run_locked() then returns 1 unless a nonzero run result is configured.
        return settings().load.value_or(1) == 0 ? 0 : 1;
    }
    image_ = std::move(image);
    image_path_ = host_path(path);
    return settings().load.value_or(0);
}

int EmulatedDriver::run_locked() {
    stop_board();
    if (settings().run && *settings().run != 0) {
        return *settings().run;
    }
    std::string error;
    if (!image_ || !memory_.allocated() || !image_fits(*image_, memory_.size(), error)) {
        return 1;
    }
    const Settings& s = settings();
    const std::string wisdom = wisdom_file(s.wisdom);
    // The engine is kept across runs while its settings are unchanged, so FFTW plans already made
    // are reused. Replacing it is possible because stop_board() has already destroyed the program
    // that refers to it.
    if (!engine_ || engine_kind_ != s.engine || engine_plan_ != s.plan ||
        engine_wisdom_ != wisdom || engine_threads_ != s.threads) {
        engine_ = s.engine == EngineKind::fftw ? make_fftw_engine(s.plan, wisdom, s.threads)
                                               : make_portable_engine();
        engine_kind_ = s.engine;
        engine_plan_ = s.plan;
        engine_wisdom_ = wisdom;
        engine_threads_ = s.threads;
    }
    program_ = std::make_unique<BoardProgram>(memory_, *image_, *engine_, trace_);
    BoardSide side{memory_, *program_, trace_, shared_};
    {
        // Starting the program and noting the generation happen under one hold of the mutex. A
        // change of areano between the two would otherwise be marked as seen although the program
        // started with the old value.
        std::lock_guard controls(shared_.mutex);
        program_->start(s.areano);
        side.areano_seen = shared_.areano_generation;
    }
    // The service is created last, once the program has started, because a threaded one may use it
    // at once.
    mailbox_ =
        s.mode == RunMode::threaded ? make_threaded_mailbox(side) : make_inline_mailbox(side);
    return s.run.value_or(0);
}

// The mailbox service goes first because it works on the program. Both resets do nothing when the
// board is already stopped, so callers need not check.
void EmulatedDriver::stop_board() {
    mailbox_.reset();
    program_.reset();
}

void EmulatedDriver::publish_fast_path() {
    if (!memory_.allocated() || trace_.on() || settings().overlap_probe != 0) {
        fast_path.limit_words.store(0, std::memory_order_release);
        return;
    }
    fast_path.base.store(memory_.base(), std::memory_order_release);
    // The limit counts words, not bytes: 65536 bytes of memory give 16384.
    fast_path.limit_words.store(memory_.size() / 4, std::memory_order_release);
}

std::uint32_t EmulatedDriver::host_load(std::uint32_t address) {
    if (!in_mailbox(address)) {
        return memory_.load(address);
    }
    if (mailbox_) {
        return mailbox_->load(address);
    }
    // With no program running, mailbox words are plain shared memory. This acquire pairs with the
    // release in host_store().
    return memory_.shared(address).load(std::memory_order_acquire);
}

void EmulatedDriver::host_store(std::uint32_t address, std::uint32_t v) {
    if (!in_mailbox(address)) {
        memory_.store(address, v);
        return;
    }
    if (mailbox_) {
        mailbox_->store(address, v);
        return;
    }
    memory_.shared(address).store(v, std::memory_order_release);
}

}  // namespace vizi::emu
