// board_memory.h - the emulated board's memory: one contiguous, zeroed,
// 64-byte aligned block of 32-bit words addressed by byte address.
#ifndef VIZI_EMU_BOARD_MEMORY_H
#define VIZI_EMU_BOARD_MEMORY_H

#include <atomic>
#include <cstdint>
#include <cstring>

namespace vizi::emu {

class BoardMemory {
  public:
    BoardMemory() = default;
    ~BoardMemory() { release(); }
    BoardMemory(const BoardMemory&) = delete;
    BoardMemory& operator=(const BoardMemory&) = delete;

    // Allocates bytes of zeroed memory (pages come from the system on first
    // touch). Keeps an existing block of the same size. False when the
    // system refuses.
    bool allocate(std::uint64_t bytes);
    void release();

    bool allocated() const { return base_ != nullptr; }
    std::uint64_t size() const { return size_; }

    // True when count words starting at the word-aligned address lie inside
    // the memory. count is 64-bit so that address + 4 * count cannot wrap.
    bool holds(std::uint64_t address, std::uint64_t count) const {
        return base_ != nullptr && address % 4 == 0 && count <= size_ / 4 &&
               address <= size_ - 4 * count;
    }

    // Raw access; the caller has checked holds().
    unsigned char* bytes(std::uint64_t address) { return base_ + address; }
    float* floats(std::uint64_t address) { return reinterpret_cast<float*>(base_ + address); }

    std::uint32_t load(std::uint64_t address) const {
        std::uint32_t v;
        std::memcpy(&v, base_ + address, 4);
        return v;
    }
    void store(std::uint64_t address, std::uint32_t v) { std::memcpy(base_ + address, &v, 4); }

    float load_float(std::uint64_t address) const {
        float v;
        std::memcpy(&v, base_ + address, 4);
        return v;
    }
    void store_float(std::uint64_t address, float v) { std::memcpy(base_ + address, &v, 4); }

    // The mailbox words, shared between the host and a board program thread.
    std::atomic_ref<std::uint32_t> shared(std::uint64_t address) {
        return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(base_ + address));
    }

  private:
    void advise_large_pages();
    void* raw_ = nullptr;
    unsigned char* base_ = nullptr;
    std::uint64_t size_ = 0;
};

}  // namespace vizi::emu

#endif
