// frame/, the entry points' guard: the library's one readiness state.
#include "frame/readiness.h"

namespace zadador {
namespace {
enum class State { kNone, kStarted, kSized };
constinit State g_state = State::kNone;
}  // namespace

bool Satisfies(Need need) {
    switch (need) {
        case Need::kStarted:
            return g_state != State::kNone;
        case Need::kSized:
            return g_state == State::kSized;
    }
    return false;
}

void MarkStarted() {
    g_state = State::kStarted;
}
void MarkSized() {
    g_state = State::kSized;
}

void MarkUnsized() {
    if (g_state == State::kSized) {
        g_state = State::kStarted;
    }
}

void LoseReadiness() {
    g_state = State::kNone;
}

}  // namespace zadador
