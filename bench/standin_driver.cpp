// standin_driver.cpp - the cheapest driver a data-word call can reach: its
// DrvWriteWord and DrvReadWord do one bounds check and one store or load
// into an array. The per-call floor that bench_driver_call.cpp measures the
// emulated driver against; loaded with dlopen, never linked.
#include <cstdint>
#include <cstring>

namespace {

constexpr std::uint32_t kWords = 1u << 16;
std::uint32_t memory[kWords];

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int DrvWriteWord(std::uint32_t address, const void* word,
                                                        int /*flag*/) {
    if (address / 4 >= kWords) {
        return 1;
    }
    std::memcpy(&memory[address / 4], word, 4);
    return 0;
}

__attribute__((visibility("default"))) int DrvReadWord(std::uint32_t address, void* word) {
    if (address / 4 >= kWords) {
        return 1;
    }
    std::memcpy(word, &memory[address / 4], 4);
    return 0;
}

}  // extern "C"
