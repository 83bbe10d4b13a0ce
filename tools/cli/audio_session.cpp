/*
 * Prepares one audio analysis run from command-line options, feeds its frames to the spectra and
 * turns the results into reported scales. The option functions check and convert the settings, and
 * the AudioSession constructor uses them to open the input, size the board and load its tables.
 * Frames then come from one shared reader, either singly through frames() or in blocks through a
 * FrameFeed, which can fill them on a worker. check_length() belongs after the reading, since it
 * judges what the reader delivered. The window sums give the full-scale reference that PowerScale
 * subtracts from decibel values.
 */
#include "audio_session.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>

#include "errors.h"
#include "filter_table.h"
#include "output.h"

namespace zt {

inline constexpr long long kMaxFrame = 1LL << 20;

// Checks the frame options and fills in the defaults. A hop of 0 means none was given; a
// default_hop_divisor of 0 or less leaves the choice to the window kind.
Framing framing(const FrameOptions& f, int default_hop_divisor) {
    require_size("--size", f.size, kMaxFrame);
    Framing out;
    out.n = f.size;
    if (f.hop < 0 || f.hop > 16 * f.size) {
        throw UsageError("--hop " + std::to_string(f.hop) + " must be from 1 to 16 times --size");
    }
    const auto kind = parse_window(f.window);
    if (!kind) {
        throw UsageError("--window " + f.window + " is not one of hann, hamming, blackman, rect");
    }
    out.window = *kind;
    const int divisor = default_hop_divisor > 0 ? default_hop_divisor : level_hop_divisor(*kind);
    // The floor of 1 keeps tiny frames moving: size 1024 with divisor 4 gives hop 256, but size 2
    // with divisor 4 would give 0.
    out.hop = f.hop > 0 ? static_cast<std::size_t>(f.hop)
                        : static_cast<std::size_t>(std::max(1, f.size / divisor));
    // A rectangular window leaves the table empty, which load_tables takes as no window and
    // window() reads as weights of 1.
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

// An empty result stands for no filter, either because the caller doesn't take one or because no
// file was named. The file is read for the given frame size and sample rate, so both must be known
// first.
std::vector<float> filter_table(const FrameOptions& options, bool with_filter, int n, double rate) {
    return !with_filter || options.filter.empty() ? std::vector<float>{}
                                                  : read_filter_file(options.filter, n, rate);
}

}  // namespace

// Channel 0 means no choice was made and leaves the default of AudioOptions in place. If both a
// mix and a channel are given, the mix wins.
AudioOptions audio_options(const FrameOptions& f) {
    AudioOptions out;
    if (f.channel < 0) {
        throw UsageError("--channel " + std::to_string(f.channel) +
                         " does not exist: channels are counted from 1");
    }
    if (f.mix) {
        out.channels.kind = ChannelChoice::Kind::mix;
    } else if (f.channel > 0) {
        out.channels = {ChannelChoice::Kind::one, f.channel};
    }
    // Converts MiB to bytes: 64 becomes 67108864. The cast comes first so that the shift is done
    // in the wider type.
    out.stdin_limit = static_cast<std::size_t>(f.stdin_limit_mib) << 20;
    out.zero_non_finite = f.zero_non_finite;
    if (!f.raw.empty()) {
        out.raw = parse_raw_format(f.raw);
    }
    return out;
}

Interval interval_of(const FrameOptions& f) {
    // Written as a negated range test so that NaN, which fails both comparisons, is rejected too.
    if (!(f.start_s >= 0.0 && f.start_s <= kMostSeconds)) {
        throw UsageError("--start must be from 0 to " + fmt("%g", kMostSeconds) + " seconds");
    }
    if (!(f.duration_s >= 0.0 && f.duration_s <= kMostSeconds)) {
        throw UsageError("--duration must be above 0 and at most " + fmt("%g", kMostSeconds) +
                         " seconds");
    }
    Interval out;
    out.start_s = f.start_s;
    // A duration of 0 means none was given; duration_s then stays unset and the interval runs to
    // the end of the input.
    if (f.duration_s > 0.0) {
        out.duration_s = f.duration_s;
    }
    return out;
}

// Several members are built from others: the filter needs the frame size and the input's rate, the
// reader needs the input, hop and interval, and progress needs the reader. C++ initialises members
// in the order the class declares them, whatever the order of this list, so the declarations must
// keep these dependencies.
AudioSession::AudioSession(const CommonOptions& common, const FrameOptions& options,
                           int default_hop_divisor, bool with_filter, const std::string& label)
    : framing(zt::framing(options, default_hop_divisor)),
      interval(interval_of(options)),
      input(options.input, audio_options(options)),
      filter(filter_table(options, with_filter, framing.n, input.rate())),
      board(common.board),
      reader(input, static_cast<std::size_t>(framing.n), framing.hop, interval),
      progress(label, reader.expected(), !common.quiet),
      spectra(framing.n),
      read_ahead_(common.read_ahead) {
    // The size goes first because load_tables works for the board's current size, and both must
    // precede the first frame given to spectra.
    board.size(framing.n);
    load_tables(framing.table, filter);
}

namespace {

// Frames read ahead: this many blocks of about this many samples each.
constexpr std::size_t kBlocks = 4;
constexpr std::size_t kBlockSamples = std::size_t{1} << 18;

}  // namespace

// A block holds whole frames, each with its outputs side by side. One output at n = 512 gives
// 262144 / 512 = 512 frames per block, two outputs at n = 1024 give 128, and a width above 262144
// still gets one frame. block_frames_ is computed from width_, so width_ must be declared before
// it.
FrameFeed::FrameFeed(FrameReader& reader, std::size_t outputs, std::size_t n, bool ahead)
    : reader_(reader),
      width_(outputs * n),
      block_frames_(std::max<std::size_t>(1, kBlockSamples / std::max<std::size_t>(width_, 1))),
      full_(kBlocks),
      free_(kBlocks) {
    if (!ahead) {
        return;
    }
    // These empty blocks are all there will be: they circulate from free_ through the worker to
    // full_ and back by way of next(), which bounds the memory used by reading ahead.
    for (std::size_t i = 0; i < kBlocks; ++i) {
        free_.push(Block{});
    }
    worker_ = std::make_unique<Worker>(
        [this] {
            bool more = true;
            while (more) {
                std::optional<Block> block = free_.pop();
                if (!block) {
                    return;
                }
                more = fill(*block);
                // When the input ends exactly at a block's end, the following fill yields no
                // frames. That block is dropped, so next() can rely on frame 0 existing in
                // whatever it pops.
                if (block->frames > 0 && !full_.push(std::move(*block))) {
                    return;
                }
            }
        },
        [this] {
            full_.close();
            free_.close();
        });
}

// Packs frames into the block until it is full or the reader ends, and returns false once the
// reader has ended. The last block may be partly filled, so frames, not the size of samples, tells
// how much is valid. reader_done_ stops a later call from asking the reader again.
bool FrameFeed::fill(Block& block) {
    block.frames = 0;
    block.samples.resize(block_frames_ * width_);
    while (!reader_done_ && block.frames < block_frames_) {
        if (!reader_.next(frames_)) {
            reader_done_ = true;
            break;
        }
        float* to = block.samples.data() + block.frames * width_;
        // Output c of a frame lands at offset c * n, the layout means() relies on. The outputs
        // together must come to exactly width_ samples, or the copy would run into the next frame.
        for (const auto& frame : frames_) {
            to = std::copy(frame.begin(), frame.end(), to);
        }
        ++block.frames;
    }
    return !reader_done_;
}

// Returns the outputs of the next frame as one run of width_ floats, or null at the end and on
// each call after it. The pointer is good until the following call, which may recycle or refill
// the block.
const float* FrameFeed::next() {
    if (current_ && index_ < current_->frames) {
        return current_->samples.data() + index_++ * width_;
    }
    if (ended_) {
        return nullptr;
    }
    if (worker_) {
        // The used block must go back before waiting for a full one; otherwise the worker would
        // run out of blocks to fill.
        if (current_) {
            free_.push(std::move(*current_));
        }
        current_ = full_.pop();
        if (!current_) {
            ended_ = true;
            worker_->finish();
            return nullptr;
        }
    } else {
        if (!current_) {
            current_.emplace();
        }
        fill(*current_);
        if (current_->frames == 0) {
            ended_ = true;
            return nullptr;
        }
    }
    // Frame 0 is handed out right here, so the next call continues with frame 1.
    index_ = 1;
    return current_->samples.data();
}

// Averages the power bins of each output over all remaining frames, n/2+1 bins per output. Each
// spectrum is added before the next is requested, because spectra reuses its buffer.
std::vector<MeanSpectrum> AudioSession::means(MeanOf mean) {
    const auto count = static_cast<std::size_t>(outputs());
    std::vector<MeanSpectrum> out(count);
    for (auto& m : out) {
        m.power.assign(static_cast<std::size_t>(framing.n / 2 + 1), 0.0);
    }
    // The sums run over frames in order, as the mean of one channel's
    // frames does, so that a file of one channel gives the same numbers.
    const auto n = static_cast<std::size_t>(framing.n);
    const std::unique_ptr<FrameFeed> feed = frame_feed();
    long long read = 0;
    while (const float* frame = feed->next()) {
        for (std::size_t c = 0; c < count; ++c) {
            if (mean == MeanOf::power) {
                add_power(spectra.power(frame + c * n), out[c].power);
            } else {
                add_spectrum_power(spectra.spectrum(frame + c * n), out[c].power);
            }
        }
        progress.update(++read);
    }
    for (auto& m : out) {
        m.frames = read;
        for (double& p : m.power) {
            // The divisor is at least 1, so an input without frames gives zeros instead of NaN.
            p /= static_cast<double>(std::max<long long>(read, 1));
        }
    }
    return out;
}

// Time at which the first frame starts, not its centre, which lies n/2 samples later. Index 10 at
// hop 256 and 48000 Hz gives 2560 / 48000 = 0.0533 s.
double AudioSession::first_frame_s() const {
    return static_cast<double>(reader.first_index()) * static_cast<double>(framing.hop) / rate();
}

// Fails when a requested interval produced no frame. Frames are chosen by their centres: at n =
// 1024 and 48000 Hz frame 0 is centred at 512 / 48000 = 0.0107 s, so an interval from 0 to 0.005 s
// holds none. With the default interval it returns quietly and check_length() reports the empty
// input.
void AudioSession::check_interval() const {
    if (reader.frames_read() > 0 || (interval.start_s == 0.0 && !interval.duration_s)) {
        return;
    }
    const std::string end =
        input.at_end() ? "the input ends at " + fmt("%.6g", input.position() / rate()) + " s; "
                       : "";
    throw ToolError(input.path() + ": no frame's centre lies in [" + fmt("%g", interval.start_s) +
                    ", " +
                    (interval.duration_s ? fmt("%g", interval.start_s + *interval.duration_s)
                                         : std::string("end")) +
                    ") s (" + end + "frame i is centred at (i*" + std::to_string(framing.hop) +
                    " + " + std::to_string(framing.n / 2) + ") / " + fmt("%g", rate()) + " s)");
}

void AudioSession::report_input() const {
    if (input.zeroed() > 0) {
        std::cerr << "zadador: " << input.path() << ": " << input.zeroed()
                  << (input.zeroed() == 1 ? " sample" : " samples")
                  << " not finite (NaN or infinite), read as 0\n";
    }
    const std::string note = input.stream_note();
    if (!note.empty()) {
        std::cerr << "zadador: " << note << "\n";
    }
}

// Progress is finished before any message is printed, and the interval is checked before the empty
// case so that a badly placed interval isn't reported as a file without samples.
void AudioSession::check_length() {
    progress.finish();
    report_input();
    check_interval();
    const std::string& path = input.path();
    const auto n = static_cast<std::size_t>(framing.n);
    if (reader.frames_read() == 0) {
        throw ToolError(path + ": no samples");
    }
    // Zero means the input filled at least one frame; otherwise this is the number of samples it
    // had.
    const std::size_t length = reader.short_length();
    if (length == 0) {
        return;
    }
    if (4 * length < n) {
        // Finds the largest power of two not above 4 * length, the biggest size this check
        // accepts. With 100 samples and n = 1024, 400 is under 1024 and fit grows to 256, as 512
        // exceeds 400.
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

// Weights the samples of a frame really had. A short input sits in the middle with zeros around
// it: 300 samples at n = 1024 have offset 362 and keep the weights 362 to 661.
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

// The spectral peak of a steady tone grows with this sum, so the dBFS scale is built on it.
double AudioSession::window_sum() const {
    double sum = 0.0;
    for (double v : window()) {
        sum += v;
    }
    return sum;
}

// The mean power of noise grows with the sum of squared weights, so the density scale uses this
// instead of window_sum().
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
    // Fewer samples widen the main lobe in proportion, rounded up so that none of it is cut off: a
    // lobe of 2 bins with 400 samples at n = 1024 becomes 5.12, hence 6.
    return static_cast<int>(std::ceil(lobe * static_cast<double>(framing.n) / length));
}

ScaleKind PowerScale::parse(const std::string& name) {
    if (name == "dbfs") {
        return ScaleKind::dbfs;
    }
    if (name == "dbfs-hz") {
        return ScaleKind::dbfs_hz;
    }
    if (name == "db" || name == "log") {
        return ScaleKind::db;
    }
    if (name == "power") {
        return ScaleKind::power;
    }
    throw UsageError("--scale " + name + " is not dbfs, dbfs-hz, db (or log) or power");
}

// Converts a linear board power. Both dBFS kinds share one formula because scale() has already put
// the matching reference into full_scale_db.
double PowerScale::from_power(double power) const {
    switch (kind) {
        case ScaleKind::dbfs:
        case ScaleKind::dbfs_hz:
            return power_to_db(power) - full_scale_db;
        case ScaleKind::db:
            return power_to_db(power);
        case ScaleKind::power:
            break;
    }
    return power;
}

// Takes values the board has already turned into decibels, so the power kind must undo the
// logarithm: 30 dB gives 1000.
double PowerScale::from_db(double board_db) const {
    switch (kind) {
        case ScaleKind::dbfs:
        case ScaleKind::dbfs_hz:
            return board_db - full_scale_db;
        case ScaleKind::db:
            return board_db;
        case ScaleKind::power:
            break;
    }
    return std::pow(10.0, board_db / 10.0);
}

void PowerScale::from_db(const float* board_db, float* out, std::size_t count) const {
    switch (kind) {
        case ScaleKind::dbfs:
        case ScaleKind::dbfs_hz: {
            const double offset = full_scale_db;
            for (std::size_t k = 0; k < count; ++k) {
                // Subtracts in double and rounds to float once, at the end.
                out[k] = static_cast<float>(static_cast<double>(board_db[k]) - offset);
            }
            return;
        }
        case ScaleKind::db:
            std::copy(board_db, board_db + count, out);
            return;
        case ScaleKind::power:
            break;
    }
    for (std::size_t k = 0; k < count; ++k) {
        out[k] = static_cast<float>(from_db(board_db[k]));
    }
}

std::string PowerScale::column() const {
    switch (kind) {
        case ScaleKind::dbfs:
            return "power_dbfs";
        case ScaleKind::dbfs_hz:
            return "density_dbfs_hz";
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
        case ScaleKind::dbfs_hz:
            return "power density (dBFS/Hz)";
        case ScaleKind::db:
            return "board power (dB)";
        case ScaleKind::power:
            break;
    }
    return "board power";
}

std::string PowerScale::with_unit(double value) const {
    switch (kind) {
        case ScaleKind::dbfs:
            return fmt("%.2f dBFS", value);
        case ScaleKind::dbfs_hz:
            return fmt("%.2f dBFS/Hz", value);
        case ScaleKind::db:
            return fmt("%.2f dB", value);
        case ScaleKind::power:
            break;
    }
    return fmt("%.6g", value);
}

// The db and power kinds keep a reference of 1, since their conversions don't use it. The other
// two take the window sums, which allow for a short input's padding.
PowerScale AudioSession::scale(ScaleKind kind) const {
    double full_scale = 1.0;
    if (kind == ScaleKind::dbfs) {
        full_scale = full_scale_power(window_sum(), framing.n, board.mode());
    } else if (kind == ScaleKind::dbfs_hz) {
        full_scale = full_scale_density(window_energy(), rate(), framing.n, board.mode());
    }
    return {kind, full_scale, power_to_db(full_scale)};
}

// Reading ahead is turned off for standard input whatever the option says. The feed draws on the
// session's own reader, so nothing else should read from it while the feed is in use.
std::unique_ptr<FrameFeed> AudioSession::frame_feed() {
    return std::make_unique<FrameFeed>(reader, static_cast<std::size_t>(outputs()),
                                       static_cast<std::size_t>(framing.n),
                                       read_ahead_ && !input.from_stdin());
}

// The returned function captures this session, which must outlive it and stay in place. It
// advances the same reader as frame_feed(), so a frame taken through one is not seen by the other.
NextFrame AudioSession::frames() {
    return [this](std::vector<float>& frame) { return reader.next(frame); };
}

}  // namespace zt
