// board_memory.h - the emulated board's memory: one contiguous, zeroed,
// page-aligned block of 32-bit words addressed by byte address.
//
// A block, once mapped, stays mapped until the process exits: a caller that
// breaks the one-call-at-a-time rule and races a data-word access against
// DrvBoardOpen or vizi_emu_reset may read or write stale words, but never
// memory that has been given back. Smaller memory reuses the block; larger
// memory maps a new one and keeps the old block mapped (on Linux its pages
// go back to the system).
#ifndef VIZI_EMU_BOARD_MEMORY_H
#define VIZI_EMU_BOARD_MEMORY_H

#include <atomic>
#include <cstdint>
#include <cstring>

namespace vizi::emu {

class BoardMemory {
  public:
    BoardMemory() = default;
    BoardMemory(const BoardMemory&) = delete;
    BoardMemory& operator=(const BoardMemory&) = delete;

    // Makes bytes of zeroed memory (pages come from the system on first
    // touch). False when the system refuses; the memory is then closed.
    bool allocate(std::uint64_t bytes);
    // Closes the memory; its block is kept for the next allocate().
    void release() { size_ = 0; }

    bool allocated() const { return size_ != 0; }
    std::uint64_t size() const { return size_; }
    // The block's first byte (stays valid until exit).
    unsigned char* base() const { return base_; }

    // True when count words starting at the word-aligned address lie inside
    // the memory. count is 64-bit so that address + 4 * count cannot wrap.
    bool holds(std::uint64_t address, std::uint64_t count) const {
        return size_ != 0 && address % 4 == 0 && count <= size_ / 4 && address <= size_ - 4 * count;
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
    unsigned char* base_ = nullptr;
    std::uint64_t capacity_ = 0;  // bytes of the block at base_
    std::uint64_t dirty_ = 0;     // bytes at base_ that may hold non-zero words
    std::uint64_t size_ = 0;      // bytes open to access; 0 = closed
};

}  // namespace vizi::emu

#endif
