// driver.cpp - the ten driver operations of the emulated driver. A
// data-word read or write outside the mailbox, of open board memory while
// no trace runs, is served right here without a lock; every other call
// goes to the EmulatedDriver, under its lock.
#include <cstring>

#include "emulated_driver.h"
#include "zadador/vizi32.h"

using vizi::emu::driver;
using vizi::emu::fast_path;

namespace {

// True when the word at address may be accessed without the lock.
inline bool plain_word(std::uint32_t address) {
    return address % 4 == 0 && address < fast_path.limit.load(std::memory_order_acquire) &&
           !vizi::emu::in_mailbox(address);
}

inline unsigned char* word_at(std::uint32_t address) {
    return fast_path.base.load(std::memory_order_acquire) + address;
}

}  // namespace

extern "C" {

VIZI_API int VIZI_CALL DrvOpen(void) {
    fast_path.count();
    return driver.open();
}

VIZI_API int VIZI_CALL DrvBoardOpen(int board) {
    fast_path.count();
    return driver.board_open(board);
}

VIZI_API int VIZI_CALL DrvBoardSelect(int board) {
    fast_path.count();
    return driver.board_select(board);
}

VIZI_API int VIZI_CALL DrvLoadProgram(const char* path) {
    fast_path.count();
    return driver.load_program(path);
}

VIZI_API int VIZI_CALL DrvRunProgram(void) {
    fast_path.count();
    return driver.run_program();
}

VIZI_API int VIZI_CALL DrvGetSymbol(const char* path, const char* name, uint32_t* address) {
    fast_path.count();
    return driver.get_symbol(path, name, address);
}

VIZI_API int VIZI_CALL DrvReadWord(uint32_t address, void* word) {
    fast_path.count();
    if (plain_word(address) && word != nullptr) [[likely]] {
        std::memcpy(word, word_at(address), 4);
        return 0;
    }
    return driver.read_word(address, word);
}

VIZI_API int VIZI_CALL DrvWriteWord(uint32_t address, const void* word, int flag) {
    fast_path.count();
    if (plain_word(address) && word != nullptr) [[likely]] {
        std::memcpy(word_at(address), word, 4);
        return 0;
    }
    return driver.write_word(address, word, flag);
}

VIZI_API int VIZI_CALL DrvWriteBlock(uint32_t address, int count, const void* words, int last) {
    fast_path.count();
    return driver.write_block(address, count, words, last);
}

VIZI_API int VIZI_CALL DrvReadBlock(uint32_t address, int count, void* words) {
    fast_path.count();
    return driver.read_block(address, count, words);
}

}  // extern "C"
