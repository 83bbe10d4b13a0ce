#include "board_memory.h"

#include <cstdlib>
#include <limits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vizi::emu {

namespace {
constexpr std::uint64_t kAlignment = 64;
}

bool BoardMemory::allocate(std::uint64_t bytes) {
    if (base_ != nullptr && size_ == bytes) {
        return true;
    }
    release();
    if (bytes == 0 || bytes > std::numeric_limits<std::size_t>::max() - kAlignment) {
        return false;
    }
    // calloc leaves large blocks to the system's zero pages, so memory that
    // is never touched costs nothing.
    raw_ = std::calloc(static_cast<std::size_t>(bytes + kAlignment), 1);
    if (raw_ == nullptr) {
        return false;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(raw_);
    const auto offset = (kAlignment - address % kAlignment) % kAlignment;
    base_ = static_cast<unsigned char*>(raw_) + offset;
    size_ = bytes;
    advise_large_pages();
    return true;
}

// The board's memory is one large region walked with large strides by the
// 2-D transforms; large pages spare those walks most of their address
// translation misses. Only advice: the system may decline it.
void BoardMemory::advise_large_pages() {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kLargePage = 2u << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(base_);
    const auto end = begin + size_;
    const auto first = (begin + kLargePage - 1) / kLargePage * kLargePage;
    const auto last = end / kLargePage * kLargePage;
    if (first < last) {
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#endif
}

void BoardMemory::release() {
    std::free(raw_);
    raw_ = nullptr;
    base_ = nullptr;
    size_ = 0;
}

}  // namespace vizi::emu
