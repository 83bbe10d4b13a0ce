// mailbox.cpp - the step both mailbox services share: answering a command.
#include "mailbox.h"

#include <optional>

#include "board_memory.h"
#include "board_program.h"
#include "trace.h"

namespace vizi::emu {

// Compares generation counters, not values, so the board word is rewritten only after the setting
// has changed and otherwise keeps whatever it holds.
void BoardSide::sync_areano() {
    if (areano_seen != shared.areano_generation) {
        program.write_areano(shared.settings.areano);
        areano_seen = shared.areano_generation;
    }
}

BoardSide::Delays BoardSide::answer() {
    const std::uint32_t code = memory.shared(kCommand).load(std::memory_order_relaxed);
    std::optional<std::int32_t> forced;
    Delays d{};
    {
        // Held only while settings are copied into forced and d; execute() runs after the unlock,
        // so a long command does not keep the driver from changing settings.
        std::lock_guard lock(shared.mutex);
        const Settings& s = shared.settings;
        if (const auto it = s.results.find(static_cast<std::int32_t>(code));
            it != s.results.end()) {
            forced = it->second;
        }
        // Must come before execute(), so that the command already sees the new areano.
        sync_areano();
        d = {s.ackdelay, s.dropdelay, s.busydelay};
    }
    std::uint32_t result;
    if (forced) {
        result = static_cast<std::uint32_t>(*forced);
        if (trace.on()) {
            const char* name = BoardProgram::command_name(code);
            trace.line(
                format("# board %s forced = %d", name != nullptr ? name : "command", *forced));
        }
    } else {
        result = program.execute(code);
    }
    // Relaxed is enough: the threaded service publishes this word by its later release store to
    // kAcknowledge.
    memory.shared(kResult).store(result, std::memory_order_relaxed);
    return d;
}

}  // namespace vizi::emu
