// Argument checks shared by the area transfers.
#pragma once

#include <cstdint>
#include <limits>

#include "frame/board_context.h"

namespace zadador::transfer {

inline bool ValidArea(int area) {
    return area >= 0 && area < kAreaCount;
}

// Whether words (a count of 32-bit words) can be handed to the driver.
inline bool FitsWordCount(std::int64_t words) {
    return words >= std::numeric_limits<std::int32_t>::min() &&
           words <= std::numeric_limits<std::int32_t>::max();
}

// Whether count units of unitBytes bytes each, laid out from the board
// address start on, end at or below 2^32. Board addresses are 32 bits wide:
// past the top they would wrap round to low board memory, where the mailbox
// lives. A count of 0 or less spans nothing and always fits. start is 64 bits
// wide so that an address formed as base plus offset is checked unwrapped.
inline bool FitsBoard(std::uint64_t start, std::int64_t count, std::uint32_t unitBytes) {
    constexpr std::uint64_t kTop = std::uint64_t{1} << 32;
    if (count <= 0) {
        return true;
    }
    return unitBytes != 0 && start <= kTop &&
           static_cast<std::uint64_t>(count) <= (kTop - start) / unitBytes;
}

// Bytes per unit of each board layout.
inline constexpr std::uint32_t kWordBytes = 4;     // a packed word: real download, tables
inline constexpr std::uint32_t kElementBytes = 8;  // a complex element's two words

}  // namespace zadador::transfer
