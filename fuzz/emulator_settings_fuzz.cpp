// The emulated driver's settings string from arbitrary bytes, applied in
// memory (nothing opened, no board touched): a refused string changes
// nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings.h"

namespace {

// Settings declares no operator==, so its fields are compared here. An unset optional differs from
// one holding 0, so a stray 0 left in open or load counts as a change.
bool Same(const vizi::emu::Settings& a, const vizi::emu::Settings& b) {
    return a.mode == b.mode && a.memory == b.memory && a.open == b.open &&
           a.boardopen == b.boardopen && a.load == b.load && a.run == b.run &&
           a.writeblock == b.writeblock && a.results == b.results && a.areano == b.areano &&
           a.ackdelay == b.ackdelay && a.dropdelay == b.dropdelay && a.busydelay == b.busydelay &&
           a.stall == b.stall && a.trace == b.trace && a.engine == b.engine && a.plan == b.plan &&
           a.wisdom == b.wisdom && a.overlap_probe == b.overlap_probe;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // No byte is taken as a selector, so an empty input reaches the parser too. The view has no
    // terminating NUL and may hold NULs inside.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vizi::emu::Settings settings;
    const vizi::emu::Settings before = settings;
    std::string error;
    vizi::emu::SettingsChange change;
    if (!vizi::emu::apply_settings(text, settings, error, &change)) {
        // A string whose first setting is good and second bad must not leave the first one
        // applied.
        if (error.empty() || !Same(settings, before)) {
            std::abort();
        }
    }
    return 0;
}
