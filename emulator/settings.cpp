/*
 * Turns text such as "mode=threaded; ackdelay=3" into changes of a Settings. apply_settings()
 * splits the text into items, find_key() looks each key up in the kKeys table, and the setter
 * found there parses the value and stores it. The setters work on a copy that replaces the
 * caller's settings only once the whole text has been accepted, so a bad item leaves them as they
 * were. Items apply from left to right, a later one overriding an earlier one. Changes of areano
 * and trace are also flagged for the caller.
 */
#include "settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <thread>
#include <utility>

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
    // from_chars() takes a leading minus but no plus, so the plus is dropped here.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    }
    std::int64_t v = 0;
    const char* end = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(s.data(), end, v);
    // ptr != end refuses trailing characters such as the x in "12x"; ec reports a value beyond 64
    // bits.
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

// Accepts 0 to 2147483647; the upper end comes from parse_int(), not from the unsigned result.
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
    // Dividing the limit keeps the multiplication below from overflowing. For "4096M" the limit is
    // 2^32 / 2^20 = 4096, so it passes, while "4097M" is refused.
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
    // "auto" empties the optional, which means nothing is forced. A malformed value leaves out
    // alone.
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

// value names one of choices; out takes its meaning.
template <class T, std::size_t N>
bool choose(std::string_view value, const std::pair<std::string_view, T> (&choices)[N], T& out) {
    // The comparison is exact, so case matters; out keeps its value when no name matches.
    for (const auto& [name, meaning] : choices) {
        if (value == name) {
            out = meaning;
            return true;
        }
    }
    return false;
}

bool set_mode(std::string_view, std::string_view v, Settings& s, SettingsChange&) {
    static constexpr std::pair<std::string_view, RunMode> kModes[] = {
        {"inline", RunMode::inline_mode}, {"threaded", RunMode::threaded}};
    return choose(v, kModes, s.mode);
}

bool set_memory(std::string_view, std::string_view v, Settings& s, SettingsChange&) {
    const auto bytes = parse_memory(v);
    if (bytes) {
        s.memory = *bytes;
    }
    return bytes.has_value();
}

// Taking the field as a template argument gives each one a function of its own with the plain
// signature that Key::set needs.
template <std::optional<int> Settings::*Field>
bool set_forced(std::string_view, std::string_view v, Settings& s, SettingsChange&) {
    return parse_forced(v, s.*Field);
}

bool set_result(std::string_view key, std::string_view v, Settings& s, SettingsChange&) {
    // The key arrives with its prefix: "result.12" yields code 12. A bare "result." also reaches
    // this setter and fails here, as its code is empty.
    const auto code = parse_int(key.substr(key.find('.') + 1));
    std::optional<int> forced;
    if (!code || !parse_forced(v, forced)) {
        return false;
    }
    if (forced) {
        s.results[*code] = *forced;
    } else {
        // "auto" removes the entry, so the map holds only codes with a forced answer.
        s.results.erase(*code);
    }
    return true;
}

bool set_areano(std::string_view, std::string_view v, Settings& s, SettingsChange& change) {
    const auto areano = parse_int(v);
    if (areano) {
        s.areano = *areano;
        // Set for each valid value, even one equal to the current setting.
        change.areano = true;
    }
    return areano.has_value();
}

template <std::uint32_t Settings::*Field>
bool set_delay(std::string_view, std::string_view v, Settings& s, SettingsChange&) {
    const auto polls = parse_count(v);
    if (polls) {
        s.*Field = *polls;
    }
    return polls.has_value();
}

bool set_stall(std::string_view, std::string_view v, Settings& s, SettingsChange&) {
    static constexpr std::pair<std::string_view, Stall> kStalls[] = {
        {"none", Stall::none}, {"ack", Stall::ack}, {"drop", Stall::drop}, {"busy", Stall::busy}};
    return choose(v, kStalls, s.stall);
}

bool set_trace(std::string_view, std::string_view v, Settings& s, SettingsChange& change) {
    // v is a view into the caller's text, so the setting needs a copy of its own.
    s.trace = std::string(v);
    change.trace = true;
    return true;
}

bool set_engine(std::string_view, std::string_view v, Settings& s, SettingsChange&) {
    // Tested before choose(), which knows the name "fftw" whether or not the engine is available.
    // The caller sees an ordinary bad-value error.
    if (v == "fftw" && !fftw_available()) {
        return false;
    }
    static constexpr std::pair<std::string_view, EngineKind> kEngines[] = {
        {"fftw", EngineKind::fftw}, {"portable", EngineKind::portable}};
    return choose(v, kEngines, s.engine);
}

bool set_threads(std::string_view, std::string_view v, Settings& s, SettingsChange&) {
    if (v == "auto") {
        // Resolved at once: the settings hold a number and do not remember that it came from
        // "auto".
        s.threads = default_threads();
        return true;
    }
    const auto n = parse_count(v);
    if (!n || *n < 1 || *n > kMaxThreads) {
        return false;
    }
    s.threads = *n;
    return true;
}

bool set_plan(std::string_view, std::string_view v, Settings& s, SettingsChange&) {
    static constexpr std::pair<std::string_view, PlanRigour> kPlans[] = {
        {"estimate", PlanRigour::estimate}, {"measure", PlanRigour::measure}};
    return choose(v, kPlans, s.plan);
}

// The probe's sleep, in microseconds: up to a tenth of a second a call.
bool set_overlap_probe(std::string_view, std::string_view v, Settings& s, SettingsChange&) {
    const auto us = parse_count(v);
    if (!us || *us > 100000) {
        return false;
    }
    s.overlap_probe = *us;
    return true;
}

bool set_wisdom(std::string_view, std::string_view v, Settings& s, SettingsChange&) {
    s.wisdom = std::string(v);
    return true;
}

// Every settings key: its name (a prefix for result.CODE) and what its
// value sets. A setter returns false for a malformed value.
struct Key {
    std::string_view name;
    bool prefix;
    bool (*set)(std::string_view key, std::string_view value, Settings&, SettingsChange&);
};

constexpr Key kKeys[] = {
    {"mode", false, set_mode},
    {"memory", false, set_memory},
    {"open", false, set_forced<&Settings::open>},
    {"boardopen", false, set_forced<&Settings::boardopen>},
    {"load", false, set_forced<&Settings::load>},
    {"run", false, set_forced<&Settings::run>},
    {"writeblock", false, set_forced<&Settings::writeblock>},
    {"result.", true, set_result},
    {"areano", false, set_areano},
    {"ackdelay", false, set_delay<&Settings::ackdelay>},
    {"dropdelay", false, set_delay<&Settings::dropdelay>},
    {"busydelay", false, set_delay<&Settings::busydelay>},
    {"stall", false, set_stall},
    {"trace", false, set_trace},
    {"engine", false, set_engine},
    {"threads", false, set_threads},
    {"plan", false, set_plan},
    {"wisdom", false, set_wisdom},
    {"overlap_probe", false, set_overlap_probe},
};

const Key* find_key(std::string_view key) {
    for (const Key& k : kKeys) {
        // The prefix includes its dot, so a plain "result" matches nothing and is reported as
        // unknown.
        if (k.prefix ? key.starts_with(k.name) : key == k.name) {
            return &k;
        }
    }
    return nullptr;
}

}  // namespace

unsigned default_threads() {
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when the count is unknown; the clamp turns that into 1.
    return std::clamp(cores, 1u, kMaxDefaultThreads);
}

bool apply_settings(std::string_view text, Settings& settings, std::string& error,
                    SettingsChange* change) {
    Settings next = settings;
    SettingsChange changed;
    while (true) {
        // Both separators split before anything else is looked at, so no value can contain one:
        // "trace=a,b" leaves an item "b" that fails for want of an equals sign.
        const auto sep = text.find_first_of(";,");
        const std::string_view item = trim(text.substr(0, sep));
        // Empty items are skipped, which allows a trailing separator and an empty text.
        if (!item.empty()) {
            // Only the first equals sign divides the item, so a value such as a path may contain
            // more of them.
            const auto eq = item.find('=');
            const std::string_view key = trim(item.substr(0, eq));
            if (eq == std::string_view::npos) {
                error = "setting '" + std::string(item) + "' has no '=VALUE'";
                return false;
            }
            const std::string_view value = trim(item.substr(eq + 1));
            const Key* k = find_key(key);
            if (k == nullptr) {
                error = "unknown setting '" + std::string(key) + "'";
                return false;
            }
            if (!k->set(key, value, next, changed)) {
                error =
                    "bad value '" + std::string(value) + "' for setting '" + std::string(key) + "'";
                return false;
            }
        }
        // Must come before the step below: npos + 1 wraps to 0, which would remove nothing and
        // repeat the last item forever.
        if (sep == std::string_view::npos) {
            break;
        }
        text.remove_prefix(sep + 1);
    }
    settings = std::move(next);
    if (change != nullptr) {
        // Flags are added, never cleared, so one SettingsChange can collect several calls. A
        // failed call returns earlier and does not touch it.
        change->areano |= changed.areano;
        change->trace |= changed.trace;
    }
    return true;
}

}  // namespace vizi::emu
