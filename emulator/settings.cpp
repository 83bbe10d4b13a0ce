#include "settings.h"

#include <cctype>
#include <charconv>
#include <limits>

namespace vizi::emu {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.remove_suffix(1);
    }
    return s;
}

std::optional<std::int64_t> parse_integer(std::string_view s) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    }
    std::int64_t v = 0;
    const char* end = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(s.data(), end, v);
    if (s.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return v;
}

std::optional<std::int32_t> parse_int(std::string_view s) {
    const auto v = parse_integer(s);
    if (!v || *v < std::numeric_limits<std::int32_t>::min() ||
        *v > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*v);
}

std::optional<std::uint32_t> parse_count(std::string_view s) {
    const auto v = parse_int(s);
    if (!v || *v < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*v);
}

// BYTES with an optional K or M suffix; a multiple of 4 from 64K to 4096M.
std::optional<std::uint64_t> parse_memory(std::string_view s) {
    std::uint64_t scale = 1;
    if (!s.empty() && (s.back() == 'K' || s.back() == 'k')) {
        scale = 1024;
        s.remove_suffix(1);
    } else if (!s.empty() && (s.back() == 'M' || s.back() == 'm')) {
        scale = 1024 * 1024;
        s.remove_suffix(1);
    }
    const auto v = parse_integer(s);
    if (!v || *v <= 0 || static_cast<std::uint64_t>(*v) > (std::uint64_t{1} << 32) / scale) {
        return std::nullopt;
    }
    const std::uint64_t bytes = static_cast<std::uint64_t>(*v) * scale;
    if (bytes < 64 * 1024 || bytes % 4 != 0) {
        return std::nullopt;
    }
    return bytes;
}

// "auto" or an INT forced onto a driver operation.
bool parse_forced(std::string_view s, std::optional<int>& out) {
    if (s == "auto") {
        out.reset();
        return true;
    }
    const auto v = parse_int(s);
    if (!v) {
        return false;
    }
    out = *v;
    return true;
}

bool apply_one(std::string_view key, std::string_view value, Settings& s, SettingsChange& change) {
    if (key == "mode") {
        if (value == "inline") {
            s.mode = RunMode::inline_mode;
        } else if (value == "threaded") {
            s.mode = RunMode::threaded;
        } else {
            return false;
        }
        return true;
    }
    if (key == "memory") {
        const auto v = parse_memory(value);
        if (!v) {
            return false;
        }
        s.memory = *v;
        return true;
    }
    if (key == "open") {
        return parse_forced(value, s.open);
    }
    if (key == "boardopen") {
        return parse_forced(value, s.boardopen);
    }
    if (key == "load") {
        return parse_forced(value, s.load);
    }
    if (key == "run") {
        return parse_forced(value, s.run);
    }
    if (key == "writeblock") {
        return parse_forced(value, s.writeblock);
    }
    if (key.starts_with("result.")) {
        const auto code = parse_int(key.substr(7));
        if (!code) {
            return false;
        }
        std::optional<int> forced;
        if (!parse_forced(value, forced)) {
            return false;
        }
        if (forced) {
            s.results[*code] = *forced;
        } else {
            s.results.erase(*code);
        }
        return true;
    }
    if (key == "areano") {
        const auto v = parse_int(value);
        if (!v) {
            return false;
        }
        s.areano = *v;
        change.areano = true;
        return true;
    }
    if (key == "ackdelay" || key == "dropdelay" || key == "busydelay") {
        const auto v = parse_count(value);
        if (!v) {
            return false;
        }
        (key == "ackdelay" ? s.ackdelay : key == "dropdelay" ? s.dropdelay : s.busydelay) = *v;
        return true;
    }
    if (key == "stall") {
        if (value == "none") {
            s.stall = Stall::none;
        } else if (value == "ack") {
            s.stall = Stall::ack;
        } else if (value == "drop") {
            s.stall = Stall::drop;
        } else if (value == "busy") {
            s.stall = Stall::busy;
        } else {
            return false;
        }
        return true;
    }
    if (key == "trace") {
        s.trace = std::string(value);
        change.trace = true;
        return true;
    }
    if (key == "engine") {
        if (value == "fftw" && fftw_available()) {
            s.engine = EngineKind::fftw;
        } else if (value == "portable") {
            s.engine = EngineKind::portable;
        } else {
            return false;
        }
        return true;
    }
    if (key == "plan") {
        if (value == "estimate") {
            s.plan = PlanRigour::estimate;
        } else if (value == "measure") {
            s.plan = PlanRigour::measure;
        } else {
            return false;
        }
        return true;
    }
    if (key == "wisdom") {
        s.wisdom = std::string(value);
        return true;
    }
    return false;
}

bool known_key(std::string_view key) {
    static constexpr std::string_view keys[] = {"mode",     "memory",    "open",       "boardopen",
                                                "load",     "run",       "writeblock", "areano",
                                                "ackdelay", "dropdelay", "busydelay",  "stall",
                                                "trace",    "engine",    "plan",       "wisdom"};
    for (auto k : keys) {
        if (key == k) {
            return true;
        }
    }
    return key.starts_with("result.");
}

}  // namespace

bool apply_settings(std::string_view text, Settings& settings, std::string& error,
                    SettingsChange* change) {
    Settings next = settings;
    SettingsChange changed;
    while (true) {
        const auto sep = text.find_first_of(";,");
        const std::string_view item = trim(text.substr(0, sep));
        if (!item.empty()) {
            const auto eq = item.find('=');
            const std::string_view key = trim(item.substr(0, eq));
            if (eq == std::string_view::npos) {
                error = "setting '" + std::string(item) + "' has no '=VALUE'";
                return false;
            }
            const std::string_view value = trim(item.substr(eq + 1));
            if (!known_key(key)) {
                error = "unknown setting '" + std::string(key) + "'";
                return false;
            }
            if (!apply_one(key, value, next, changed)) {
                error =
                    "bad value '" + std::string(value) + "' for setting '" + std::string(key) + "'";
                return false;
            }
        }
        if (sep == std::string_view::npos) {
            break;
        }
        text.remove_prefix(sep + 1);
    }
    settings = std::move(next);
    if (change != nullptr) {
        change->areano |= changed.areano;
        change->trace |= changed.trace;
    }
    return true;
}

}  // namespace vizi::emu
