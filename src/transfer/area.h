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

}  // namespace zadador::transfer
