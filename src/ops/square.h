// Sizes of N x N work.
#pragma once

#include <cstdint>

#include "frame/board_context.h"
#include "transfer/area.h"

namespace zadador::ops {

// M = N * N complex elements, or -1 when 2M words do not fit a signed 32-bit
// count.
inline std::int32_t SquareElements() {
    const std::int64_t n = Board().size;
    const std::int64_t m = n * n;
    return transfer::FitsWordCount(2 * m) ? static_cast<std::int32_t>(m) : -1;
}

}  // namespace zadador::ops
