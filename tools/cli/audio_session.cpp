#include "audio_session.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>

#include "errors.h"
#include "filter_table.h"

namespace zt {

inline constexpr long long kMaxFrame = 1LL << 20;

Framing framing(const FrameOptions& f, int default_hop_divisor) {
    require_size("--size", f.size, kMaxFrame);
    Framing out;
    out.n = f.size;
    if (f.hop < 0 || f.hop > 16 * f.size) {
        throw UsageError("--hop " + std::to_string(f.hop) + " must be from 1 to 16 times --size");
    }
    out.hop = f.hop > 0 ? static_cast<std::size_t>(f.hop)
                        : static_cast<std::size_t>(std::max(1, f.size / default_hop_divisor));
    const auto kind = parse_window(f.window);
    if (!kind) {
        throw UsageError("--window " + f.window + " is not one of hann, hamming, blackman, rect");
    }
    out.window = *kind;
    if (*kind != WindowKind::rect) {
        out.table = make_window(*kind, static_cast<std::size_t>(f.size));
    }
    return out;
}

std::string describe(const Framing& f, long long frames) {
    std::ostringstream s;
    s << frames << (frames == 1 ? " frame" : " frames") << " of " << f.n << ", hop " << f.hop
      << ", " << window_name(f.window) << " window";
    return s.str();
}

namespace {

std::vector<float> filter_table(const FrameOptions& options, bool with_filter, int n, double rate) {
    return !with_filter || options.filter.empty() ? std::vector<float>{}
                                                  : read_filter_file(options.filter, n, rate);
}

}  // namespace

AudioSession::AudioSession(const CommonOptions& common, const FrameOptions& options,
                           int default_hop_divisor, bool with_filter, const std::string& label)
    : framing(zt::framing(options, default_hop_divisor)),
      input(options.input, options.channel,
            static_cast<std::size_t>(options.stdin_limit_mib) << 20),
      filter(filter_table(options, with_filter, framing.n, input.rate())),
      board(common.board),
      reader(input, static_cast<std::size_t>(framing.n), framing.hop),
      progress(label, reader.expected(), !common.quiet) {
    board.size(framing.n);
    load_tables(framing.table, filter);
}

void AudioSession::check_length() const {
    const std::string& path = input.path();
    const auto n = static_cast<std::size_t>(framing.n);
    if (reader.frames_read() == 0) {
        throw ToolError(path + ": no samples");
    }
    const std::size_t length = reader.short_length();
    if (length == 0) {
        return;
    }
    if (4 * length < n) {
        std::size_t fit = 2;
        while (fit * 2 <= 4 * length) {
            fit *= 2;
        }
        throw ToolError(path + ": " + std::to_string(length) +
                        " samples, under a quarter of a frame of " + std::to_string(n) +
                        "; use --size " + std::to_string(fit) + " or less");
    }
    std::cerr << "zadador: warning: " << path << ": " << length
              << " samples, shorter than a frame of " << n
              << "; analysed in one frame centred on them, so levels are estimates\n";
}

std::vector<double> AudioSession::window() const {
    const auto n = static_cast<std::size_t>(framing.n);
    const std::size_t length = reader.short_length() > 0 ? reader.short_length() : n;
    const std::size_t offset = (n - length) / 2;
    std::vector<double> w(n, 0.0);
    for (std::size_t i = offset; i < offset + length; ++i) {
        w[i] = framing.table.empty() ? 1.0 : framing.table[i];
    }
    return w;
}

double AudioSession::window_sum() const {
    double sum = 0.0;
    for (double v : window()) {
        sum += v;
    }
    return sum;
}

double AudioSession::window_energy() const {
    double sum = 0.0;
    for (double v : window()) {
        sum += v * v;
    }
    return sum;
}

int AudioSession::lobe_bins() const {
    const std::size_t length = reader.short_length();
    const int lobe = window_lobe_bins(framing.window);
    if (length == 0) {
        return lobe;
    }
    return static_cast<int>(std::ceil(lobe * static_cast<double>(framing.n) / length));
}

ScaleKind PowerScale::parse(const std::string& name) {
    if (name == "dbfs") {
        return ScaleKind::dbfs;
    }
    if (name == "db" || name == "log") {
        return ScaleKind::db;
    }
    if (name == "power") {
        return ScaleKind::power;
    }
    throw UsageError("--scale " + name + " is not dbfs, db (or log) or power");
}

double PowerScale::from_power(double power) const {
    switch (kind) {
        case ScaleKind::dbfs:
            return power_to_db(power) - full_scale_db;
        case ScaleKind::db:
            return power_to_db(power);
        case ScaleKind::power:
            break;
    }
    return power;
}

double PowerScale::from_db(double board_db) const {
    switch (kind) {
        case ScaleKind::dbfs:
            return board_db - full_scale_db;
        case ScaleKind::db:
            return board_db;
        case ScaleKind::power:
            break;
    }
    return std::pow(10.0, board_db / 10.0);
}

std::string PowerScale::column() const {
    switch (kind) {
        case ScaleKind::dbfs:
            return "power_dbfs";
        case ScaleKind::db:
            return "power_db";
        case ScaleKind::power:
            break;
    }
    return "power";
}

std::string PowerScale::label() const {
    switch (kind) {
        case ScaleKind::dbfs:
            return "power (dBFS)";
        case ScaleKind::db:
            return "board power (dB)";
        case ScaleKind::power:
            break;
    }
    return "board power";
}

PowerScale AudioSession::scale(ScaleKind kind) const {
    const double full_scale = full_scale_power(window_sum(), framing.n, board.mode());
    return {kind, full_scale, power_to_db(full_scale)};
}

NextFrame AudioSession::frames() {
    return [this](std::vector<float>& frame) { return reader.next(frame); };
}

}  // namespace zt
