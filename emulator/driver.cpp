// driver.cpp - the ten driver operations of the emulated driver. A
// data-word read or write outside the mailbox, of open board memory while
// no trace and no overlap probe runs, is served right here without a lock;
// every other call goes to the EmulatedDriver, under its lock (and through
// the overlap probe, when it runs).
#include <bit>
#include <cstdint>
#include <cstring>

#include "emulated_driver.h"
#include "zadador/vizi32.h"

using vizi::emu::driver;
using vizi::emu::fast_path;

namespace {

// The word index of address. Rotating the two low bits to the top makes
// an unaligned address fail the same bounds check as one past the end.
inline std::uint32_t word_index(std::uint32_t address) {
    return std::rotr(address, 2);
}

// True when the word may be accessed without the lock: inside open,
// untraced memory and outside the mailbox.
inline bool plain_word(std::uint32_t index) {
    constexpr std::uint32_t kMailboxFirst = vizi::emu::kMailboxBegin / 4;
    constexpr std::uint32_t kMailboxWords = (vizi::emu::kMailboxEnd - vizi::emu::kMailboxBegin) / 4;
    return index < fast_path.limit_words.load(std::memory_order_acquire) &&
           index - kMailboxFirst >= kMailboxWords;
}

inline unsigned char* word_at(std::uint32_t index) {
    return fast_path.base.load(std::memory_order_acquire) + std::uint64_t{4} * index;
}

// The locked way of a data-word access, out of line: the lock-free way
// then needs no stack frame of its own (the call and its probe do).
[[gnu::noinline]] int read_word_locked(std::uint32_t address, void* word) {
    const vizi::emu::DriverCall call("DrvReadWord", false);
    return driver.read_word(address, word);
}

[[gnu::noinline]] int write_word_locked(std::uint32_t address, const void* word, int flag) {
    const vizi::emu::DriverCall call("DrvWriteWord", false);
    return driver.write_word(address, word, flag);
}

}  // namespace

extern "C" {

VIZI_API int VIZI_CALL DrvOpen(void) {
    const vizi::emu::DriverCall call("DrvOpen");
    return driver.open();
}

VIZI_API int VIZI_CALL DrvBoardOpen(int board) {
    const vizi::emu::DriverCall call("DrvBoardOpen");
    return driver.board_open(board);
}

VIZI_API int VIZI_CALL DrvBoardSelect(int board) {
    const vizi::emu::DriverCall call("DrvBoardSelect");
    return driver.board_select(board);
}

VIZI_API int VIZI_CALL DrvLoadProgram(const char* path) {
    const vizi::emu::DriverCall call("DrvLoadProgram");
    return driver.load_program(path);
}

VIZI_API int VIZI_CALL DrvRunProgram(void) {
    const vizi::emu::DriverCall call("DrvRunProgram");
    return driver.run_program();
}

VIZI_API int VIZI_CALL DrvGetSymbol(const char* path, const char* name, uint32_t* address) {
    const vizi::emu::DriverCall call("DrvGetSymbol");
    return driver.get_symbol(path, name, address);
}

VIZI_API int VIZI_CALL DrvReadWord(uint32_t address, void* word) {
    fast_path.count();
    if (const std::uint32_t index = word_index(address); plain_word(index) && word != nullptr)
        [[likely]] {
        std::memcpy(word, word_at(index), 4);
        return 0;
    }
    return read_word_locked(address, word);
}

VIZI_API int VIZI_CALL DrvWriteWord(uint32_t address, const void* word, int flag) {
    fast_path.count();
    if (const std::uint32_t index = word_index(address); plain_word(index) && word != nullptr)
        [[likely]] {
        std::memcpy(word_at(index), word, 4);
        return 0;
    }
    return write_word_locked(address, word, flag);
}

VIZI_API int VIZI_CALL DrvWriteBlock(uint32_t address, int count, const void* words, int last) {
    const vizi::emu::DriverCall call("DrvWriteBlock");
    return driver.write_block(address, count, words, last);
}

VIZI_API int VIZI_CALL DrvReadBlock(uint32_t address, int count, void* words) {
    const vizi::emu::DriverCall call("DrvReadBlock");
    return driver.read_block(address, count, words);
}

}  // extern "C"
