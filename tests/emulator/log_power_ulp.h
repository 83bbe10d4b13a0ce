// log_power_ulp.h - distance in units in the last place between two floats.
#ifndef ZADADOR_TESTS_LOG_POWER_ULP_H
#define ZADADOR_TESTS_LOG_POWER_ULP_H

#include <cmath>
#include <cstdint>
#include <cstring>

namespace ulp {

// Floats mapped to integers in the order of their values (-0 and +0 meet).
inline std::int64_t ordered(float f) {
    std::int32_t i;
    std::memcpy(&i, &f, 4);
    return i >= 0 ? std::int64_t{i} : -std::int64_t{i & 0x7FFFFFFF};
}

// Steps between a and b; 0 when both are the same infinity or both NaN.
inline std::int64_t distance(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b) ? 0 : INT64_MAX;
    }
    const std::int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

}  // namespace ulp

#endif
