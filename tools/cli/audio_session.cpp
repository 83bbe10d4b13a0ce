#include "audio_session.h"

#include <algorithm>
#include <sstream>

#include "errors.h"

namespace zt {

inline constexpr long long kMaxFrame = 1LL << 20;

double Framing::energy() const {
    return table.empty() ? static_cast<double>(n) : window_energy(table);
}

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
      input(options.input, options.channel),
      filter(filter_table(options, with_filter, framing.n, input.rate())),
      board(common.board),
      reader(input, static_cast<std::size_t>(framing.n), framing.hop),
      progress(label, reader.expected(), !common.quiet) {
    board.size(framing.n);
    load_tables(framing.table, filter);
}

NextFrame AudioSession::frames() {
    return [this](std::vector<float>& frame) { return reader.next(frame); };
}

}  // namespace zt
