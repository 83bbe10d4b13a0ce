// The test hook of the Linux registry layer: which platform QueryVersion
// reports, so that a test reaches the key of the other platform. It sets the
// library's own state and so works only where the library's objects are
// linked in (the unit tests), never on the shipped library.
#pragma once

#include <cstdint>

namespace zadador::registry {

void ReportPlatformForTesting(std::uint32_t platformId);

}  // namespace zadador::registry
