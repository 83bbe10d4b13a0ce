// The registry file from arbitrary bytes, read by the library itself:
// ZADADOR_REGISTRY names the input and ZOBAR_Libinit starts the emulated
// board from what it says. The first byte picks the board number and the
// program variant; the rest is the file. Every result is one of
// ZOBAR_Libinit's codes, and a library that did not start stays not ready.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "memory_file.h"
#include "zadador/emulator.h"
#include "zadador/zadador.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static fuzz::MemoryFile file;
    static const bool set = [] {
        // A plain inline board, no trace, no wisdom file.
        return setenv("ZADADOR_EMU", "plan=estimate;wisdom=off", 1) == 0;
    }();
    if (!set) {
        std::abort();
    }
    if (setenv("ZADADOR_REGISTRY", file.hold(data + 1, size - 1).c_str(), 1) != 0) {
        std::abort();
    }
    const int board = data[0] & 0x80 ? 16 : data[0] % 2;
    const int result = ZOBAR_Libinit(board, data[0] >> 4 & 1);
    if (result < ZOBAR_INIT_READY || result > ZOBAR_INIT_NO_PROGRAM) {
        std::abort();
    }
    if (result != 0 && ZOBAR_Fftinit(64, 1) != 1) {
        std::abort();  // not ready after a failed start
    }
    vizi_emu_reset();
    return 0;
}
