// log_power.h - power to decibels for CMD_LOG: x[k] = 10*log10(max(x[k], 1e-30))
// over a whole array, in vector registers where the processor has them.
#ifndef VIZI_EMU_LOG_POWER_H
#define VIZI_EMU_LOG_POWER_H

#include <cstddef>

namespace vizi::emu {

// In place. Anything not above 1e-30 (0, negative values, NaN) gives -300;
// +inf stays +inf. Within 3 ulp of 10.0f * std::log10(max(p, 1e-30f)).
void power_to_db(float* x, std::size_t count);

// The same, one value at a time through the C library's log10f.
void power_to_db_scalar(float* x, std::size_t count);

}  // namespace vizi::emu

#endif
