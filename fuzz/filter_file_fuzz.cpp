// A --filter file from arbitrary bytes, read by name the way the program
// reads it (read_filter_file). The first byte picks the transform size (2 to
// 65536 points), the rest is the file; the table is refused with a ToolError
// or has one finite gain >= 0 per bin.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "errors.h"
#include "filter_table.h"
#include "memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static fuzz::MemoryFile file;
    const int n = 2 << (data[0] % 16);
    try {
        const auto table = zt::read_filter_file(file.hold(data + 1, size - 1), n, 48000.0);
        if (table.size() != static_cast<std::size_t>(n / 2 + 1)) {
            std::abort();
        }
        for (const float g : table) {
            if (!std::isfinite(g) || g < 0.0f) {
                std::abort();
            }
        }
    } catch (const zt::ToolError&) {
    }
    return 0;
}
