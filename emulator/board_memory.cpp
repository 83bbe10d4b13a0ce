#include "board_memory.h"

#include <cstdlib>
#include <limits>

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
    return true;
}

void BoardMemory::release() {
    std::free(raw_);
    raw_ = nullptr;
    base_ = nullptr;
    size_ = 0;
}

}  // namespace vizi::emu
