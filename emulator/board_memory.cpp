#include "board_memory.h"

#include <limits>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace vizi::emu {
namespace {

// Zeroed, page-aligned pages of bytes bytes, or nullptr.
unsigned char* map_block(std::uint64_t bytes) {
    if (bytes > std::numeric_limits<std::size_t>::max()) {
        return nullptr;
    }
#if defined(_WIN32)
    return static_cast<unsigned char*>(VirtualAlloc(nullptr, static_cast<SIZE_T>(bytes),
                                                    MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
#else
    void* p = mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        return nullptr;
    }
#if defined(MADV_HUGEPAGE)
    // The 2-D transforms walk the memory with large strides; large pages
    // spare those walks most of their address translation misses. Only
    // advice: the system may decline it.
    madvise(p, static_cast<std::size_t>(bytes), MADV_HUGEPAGE);
#endif
    return static_cast<unsigned char*>(p);
#endif
}

// Zeroes at least the first min(dirty, needed) bytes of a mapped block;
// returns how many bytes from the start are zero now.
std::uint64_t zero_block(unsigned char* base, std::uint64_t dirty, std::uint64_t needed) {
    if (dirty == 0) {
        return 0;
    }
#if defined(__linux__)
    // Private anonymous pages read as zero after MADV_DONTNEED, and their
    // memory goes back to the system at once.
    constexpr std::uint64_t kPage = 4096;
    const std::uint64_t whole = (dirty + kPage - 1) / kPage * kPage;
    if (madvise(base, static_cast<std::size_t>(whole), MADV_DONTNEED) == 0) {
        return dirty;
    }
#endif
    const std::uint64_t bytes = dirty < needed ? dirty : needed;
    std::memset(base, 0, static_cast<std::size_t>(bytes));
    return bytes;
}

// Gives a retired block's pages back to the system where that keeps the
// block readable (as zeros); elsewhere the block stays as it is.
void retire_block(unsigned char* base, std::uint64_t bytes) {
#if defined(__linux__)
    madvise(base, static_cast<std::size_t>(bytes), MADV_DONTNEED);
#else
    (void)base;
    (void)bytes;
#endif
}

}  // namespace

bool BoardMemory::allocate(std::uint64_t bytes) {
    size_ = 0;
    if (bytes == 0 || bytes % 4 != 0) {
        return false;
    }
    if (bytes <= capacity_) {
        // Only the part that was open since the last zeroing can be dirty.
        // Where zeroing is cheap all of it is zeroed, elsewhere what opens.
        const std::uint64_t zeroed = zero_block(base_, dirty_, bytes);
        dirty_ = dirty_ > zeroed ? dirty_ : bytes;
        size_ = bytes;
        return true;
    }
    unsigned char* block = map_block(bytes);
    if (block == nullptr) {
        return false;
    }
    if (base_ != nullptr) {
        retire_block(base_, capacity_);
    }
    base_ = block;
    capacity_ = bytes;
    dirty_ = bytes;
    size_ = bytes;
    return true;
}

}  // namespace vizi::emu
