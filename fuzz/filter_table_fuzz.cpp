// The program's filter tables from arbitrary bytes. The first byte picks the
// transform size (2 to 65536 points), the rest is the table's text; a table
// is refused with a ToolError or has one gain per bin, each a finite
// number >= 0.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "errors.h"
#include "filter_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const int n = 2 << (data[0] % 16);
    std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    try {
        const auto table = zt::parse_filter_table(in, "fuzz", n, 48000.0);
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
