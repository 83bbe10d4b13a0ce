/*
 * Holds the one wait limit; a poll already under way keeps its earlier copy.
 */
#include "board/wait_limit.h"

namespace zadador {
namespace {
constinit std::uint32_t g_limitMs = kDefaultWaitLimitMs;
}  // namespace

void SetWaitLimitMs(std::uint32_t ms) {
    g_limitMs = ms;
}
std::uint32_t WaitLimitMs() {
    return g_limitMs;
}

}  // namespace zadador
