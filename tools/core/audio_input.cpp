/*
 * Reads sound from a file or standard input through libsndfile and cuts it into frames for
 * analysis. AudioInput turns the file's interleaved samples into the chosen outputs, checks that
 * they are finite and counts the frames passed. FrameReader keeps a sliding buffer on top of it
 * and gives the frames whose centre lies in an interval. It moves the input forward from wherever
 * that stands, so the input should be at its start when next() is first called and not be read by
 * others in between.
 */
#include "audio_input.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "errors.h"
#include "stdin_audio.h"

namespace zt {
namespace {

struct RawName {
    const char* name;
    int format;
};

// Serves both the lookup in parse_raw_format() and the list in its error message, so a new row
// appears in both. The 8-bit rows name no byte order because a single byte has none.
constexpr RawName kRawNames[] = {
    {"u8", SF_FORMAT_PCM_U8},
    {"s8", SF_FORMAT_PCM_S8},
    {"s16le", SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE},
    {"s16be", SF_FORMAT_PCM_16 | SF_ENDIAN_BIG},
    {"s24le", SF_FORMAT_PCM_24 | SF_ENDIAN_LITTLE},
    {"s24be", SF_FORMAT_PCM_24 | SF_ENDIAN_BIG},
    {"s32le", SF_FORMAT_PCM_32 | SF_ENDIAN_LITTLE},
    {"s32be", SF_FORMAT_PCM_32 | SF_ENDIAN_BIG},
    {"f32le", SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE},
    {"f32be", SF_FORMAT_FLOAT | SF_ENDIAN_BIG},
    {"f64le", SF_FORMAT_DOUBLE | SF_ENDIAN_LITTLE},
    {"f64be", SF_FORMAT_DOUBLE | SF_ENDIAN_BIG},
};

// A whole decimal number from lo to hi; nullopt otherwise.
std::optional<int> whole_number(const std::string& text, int lo, int hi) {
    // Nine digits at most keep the value within an int, so stoi cannot overflow; signs and spaces
    // are refused as well.
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const int v = std::stoi(text);
    return v >= lo && v <= hi ? std::optional<int>(v) : std::nullopt;
}

std::string raw_format_names() {
    std::string out;
    for (const auto& r : kRawNames) {
        out += (out.empty() ? "" : ", ") + std::string(r.name);
    }
    return out;
}

}  // namespace

RawFormat parse_raw_format(const std::string& spec) {
    const std::string usage = "--raw " + spec + " is not RATE:FORMAT:CHANNELS (e.g. 48000:s16le:2)";
    const auto first = spec.find(':');
    // A missing first colon carries npos over, so one test below catches both no colon and a
    // single one. For "48000:s16le:2" first is 5 and second is 11, which makes the name the five
    // characters from index 6.
    const auto second = first == std::string::npos ? first : spec.find(':', first + 1);
    if (second == std::string::npos || spec.find(':', second + 1) != std::string::npos) {
        throw UsageError(usage);
    }
    const auto rate = whole_number(spec.substr(0, first), 1, 100000000);
    const std::string name = spec.substr(first + 1, second - first - 1);
    const auto channels = whole_number(spec.substr(second + 1), 1, 1024);
    if (!rate) {
        throw UsageError(usage + ": the rate must be a whole number of Hz from 1 to 100000000");
    }
    if (!channels) {
        throw UsageError(usage + ": the channels must be a whole number from 1 to 1024");
    }
    for (const auto& r : kRawNames) {
        if (name == r.name) {
            return {*rate, SF_FORMAT_RAW | r.format, *channels};
        }
    }
    throw UsageError(usage + ": FORMAT is one of " + raw_format_names());
}

AudioInput::AudioInput(const std::string& path, const AudioOptions& options)
    : path_(path == "-" ? "standard input" : path),
      choice_(options.channels),
      zero_non_finite_(options.zero_non_finite) {
    open(path, options);
    if (channels_ < 1 || channels_ > 1024 || !(rate_ > 0.0)) {
        fail(path_ + ": unsupported sound file (bad channel count or sample rate)");
    }
    choose(options.channels);
}

void AudioInput::open(const std::string& path, const AudioOptions& options) {
    SF_INFO info{};
    if (options.raw) {
        // Headerless data cannot describe itself, so libsndfile needs these fields filled in
        // before opening; for other files they stay zero and the open fills them.
        info.samplerate = options.raw->rate;
        info.channels = options.raw->channels;
        info.format = options.raw->format;
    }
    if (path == "-") {
        stdin_ = std::make_unique<StdinAudio>(options.stdin_limit, options.raw.has_value());
        file_ = stdin_->open(info);
    } else {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            throw ToolError(path + ": no such file");
        }
        if (std::filesystem::is_directory(path, ec)) {
            throw ToolError(path + ": is a directory, not a sound file");
        }
        file_ = sf_open(path.c_str(), SFM_READ, &info);
    }
    if (file_ == nullptr) {
        // With no handle to ask, sf_strerror(nullptr) gives the reason the last open failed.
        throw ToolError(path_ + ": unsupported or damaged sound file (" + sf_strerror(nullptr) +
                        ")");
    }
    rate_ = info.samplerate;
    channels_ = info.channels;
    // FrameReader::expected() passes the -1 on, so callers must take it as unknown, not as empty.
    length_ = stdin_ && !stdin_->length_known() ? -1 : info.frames;
}

void AudioInput::choose(const ChannelChoice& choice) {
    if (choice.kind == ChannelChoice::Kind::one &&
        (choice.channel < 1 || choice.channel > channels_)) {
        fail(path_ + ": --channel " + std::to_string(choice.channel) +
                 " does not exist (channels are counted from 1; the file has " +
                 std::to_string(channels_) + ")",
             true);
    }
    // This is the sample count per frame in what read() writes, and FrameReader copies it as its
    // buffer width.
    outputs_ = choice.kind == ChannelChoice::Kind::each ? channels_ : 1;
}

int AudioInput::channel_number(int i) const {
    switch (choice_.kind) {
        case ChannelChoice::Kind::each:
            return i + 1;
        case ChannelChoice::Kind::one:
            return choice_.channel;
        case ChannelChoice::Kind::mix:
            break;
    }
    // The mean of a mono file is its one channel, so it is numbered 1 rather than 0.
    return channels_ == 1 ? 1 : 0;
}

std::string AudioInput::channel_text() const {
    if (channels_ == 1) {
        return "";
    }
    if (choice_.kind == ChannelChoice::Kind::mix) {
        return "mean of " + std::to_string(channels_) + " channels";
    }
    if (choice_.kind == ChannelChoice::Kind::one) {
        return "channel " + std::to_string(choice_.channel) + " of " + std::to_string(channels_);
    }
    return std::to_string(channels_) + " channels";
}

// Called while the constructor runs, when a throw skips the destructor, so the handle has to be
// closed here.
void AudioInput::fail(const std::string& what, bool usage) {
    sf_close(file_);
    file_ = nullptr;
    if (usage) {
        throw UsageError(what);
    }
    throw ToolError(what);
}

// The body runs before the members are destroyed, so stdin_, which opened the handle for standard
// input, still exists during sf_close.
AudioInput::~AudioInput() {
    if (file_ != nullptr) {
        sf_close(file_);
    }
}

float AudioInput::take(float v, std::size_t frame, std::size_t channel) {
    if (std::isfinite(v)) {
        return v;
    }
    if (zero_non_finite_) {
        ++zeroed_;
        return 0.0f;
    }
    // position_ still counts the frames before the current chunk, as read() moves it on after
    // converting. With position_ 65536, frame 464 and a rate of 48000, the message names sample
    // 66000 at 1.375000 s.
    const long long index = position_ + static_cast<long long>(frame);
    char time[64];
    std::snprintf(time, sizeof time, "%.6f", static_cast<double>(index) / rate_);
    throw ToolError(path_ + ": sample " + std::to_string(index) + " (" + time + " s) of channel " +
                    std::to_string(channel + 1) + " is " +
                    (std::isnan(v) ? "NaN"
                     : v > 0       ? "+infinity"
                                   : "-infinity") +
                    ", not a number to analyse; --zero-non-finite reads such samples as 0");
}

std::size_t AudioInput::read(float* out, std::size_t count) {
    std::size_t done = 0;
    constexpr std::size_t kChunk = 1 << 16;
    const auto ch = static_cast<std::size_t>(channels_);
    const auto width = static_cast<std::size_t>(outputs_);
    const bool mix = choice_.kind == ChannelChoice::Kind::mix;
    // Channel numbers count from 1 and indices from 0. The 0 also serves a mono file read as each,
    // which takes the same single-output branch below.
    const std::size_t picked = choice_.kind == ChannelChoice::Kind::one
                                   ? static_cast<std::size_t>(choice_.channel - 1)
                                   : 0;
    while (done < count) {
        const std::size_t want = std::min(kChunk, count - done);
        interleaved_.resize(want * ch);
        const sf_count_t got =
            sf_readf_float(file_, interleaved_.data(), static_cast<sf_count_t>(want));
        if (got <= 0) {
            // No frames can mean the end or a failure; the error state of the handle tells them
            // apart.
            if (sf_error(file_) != SF_ERR_NO_ERROR) {
                throw ToolError(path_ + ": read error (" + sf_strerror(file_) + ")");
            }
            break;
        }
        const auto frames = static_cast<std::size_t>(got);
        float* to = out + done * width;
        for (std::size_t i = 0; i < frames; ++i) {
            const float* f = &interleaved_[i * ch];
            if (mix) {
                double sum = 0.0;
                for (std::size_t c = 0; c < ch; ++c) {
                    // Checking each channel before adding names the one at fault. A sample read as
                    // 0 still counts in the divisor: 0.5 and a NaN give 0.25.
                    sum += take(f[c], i, c);
                }
                to[i] = static_cast<float>(sum / static_cast<double>(ch));
            } else if (width == 1) {
                to[i] = take(f[picked], i, picked);
            } else {
                for (std::size_t c = 0; c < ch; ++c) {
                    to[i * width + c] = take(f[c], i, c);
                }
            }
        }
        done += frames;
        // Must follow the loop above, because take() adds the frame's index in the chunk to
        // position_.
        position_ += got;
        if (frames < want) {
            break;
        }
    }
    // Only a short read reveals the end: when the file stops exactly at count, at_end_ stays false
    // until the next call. Once set, it stays set.
    at_end_ = at_end_ || done < count;
    if (done < count && stdin_) {
        stdin_->check();  // a stream whose reading failed ends early
    }
    return done;
}

bool AudioInput::skip(long long count) {
    if (count <= 0) {
        return true;
    }
    // Files seek; a stream, or a seek the format refuses, reads through.
    if (!stdin_ || stdin_->length_known()) {
        // libsndfile also refuses a seek past the end; the loop below then reads up to the end and
        // returns false.
        if (sf_seek(file_, static_cast<sf_count_t>(count), SEEK_CUR) >= 0) {
            position_ += count;
            return true;
        }
    }
    constexpr std::size_t kChunk = 1 << 16;
    const auto ch = static_cast<std::size_t>(channels_);
    while (count > 0) {
        const auto want = static_cast<std::size_t>(std::min<long long>(count, kChunk));
        // Samples passed over here do not go through take(), so one that is not finite neither
        // throws nor counts in zeroed_.
        interleaved_.resize(want * ch);
        const sf_count_t got =
            sf_readf_float(file_, interleaved_.data(), static_cast<sf_count_t>(want));
        if (got <= 0) {
            if (sf_error(file_) != SF_ERR_NO_ERROR) {
                throw ToolError(path_ + ": read error (" + sf_strerror(file_) + ")");
            }
            if (stdin_) {
                stdin_->check();
            }
            at_end_ = true;
            return false;
        }
        position_ += got;
        count -= got;
    }
    return true;
}

std::string AudioInput::stream_note() const {
    // Before the end position_ is not yet the stream's whole length, so there is no note until
    // then.
    return stdin_ && at_end_ ? stdin_->note(position_) : std::string();
}

// Keeps a reference, so input must outlive the reader. A hop of 0 becomes 1, which keeps the
// division in first_at() valid and makes next() advance.
FrameReader::FrameReader(AudioInput& input, std::size_t n, std::size_t hop,
                         const Interval& interval)
    : input_(input),
      n_(n),
      hop_(std::max<std::size_t>(hop, 1)),
      width_(static_cast<std::size_t>(input.outputs())),
      chunk_(std::max<std::size_t>(std::size_t{1} << 16, 4 * n)) {
    from_ = interval.start_s * input.rate();
    if (interval.duration_s) {
        to_ = (interval.start_s + *interval.duration_s) * input.rate();
    }
    // At 48000 Hz with n 1024 and hop 512, an interval from 1 s lasting 0.01 s covers samples
    // 48000 to 48480. first_at() gives 93 and 94, so the one frame is number 93, centred at 48128.
    // The max below keeps end_ from falling under first_.
    first_ = first_at(from_);
    end_ = to_ < 0.0 ? std::numeric_limits<long long>::max() : std::max(first_, first_at(to_));
}

// The first frame whose centre i·hop + n/2 is at or after samples.
long long FrameReader::first_at(double samples) const {
    const double half = static_cast<double>(n_ / 2);
    const auto h = static_cast<double>(hop_);
    long long i = std::max(0LL, static_cast<long long>(std::ceil((samples - half) / h)));
    // The division above can round to a neighbouring frame, so both loops test the centre itself
    // and step to the exact one. An odd n has its centre rounded down: 2 for n 5.
    while (i > 0 && static_cast<double>(i - 1) * h + half >= samples) {
        --i;
    }
    while (static_cast<double>(i) * h + half < samples) {
        ++i;
    }
    return i;
}

long long FrameReader::count(long long length, std::size_t n, std::size_t hop) {
    if (length <= 0 || n == 0) {
        return 0;
    }
    const auto len = static_cast<unsigned long long>(length);
    if (len < n) {
        return 1;
    }
    // Length 10 with n 4 and hop 3 gives 1 + 6 / 3 = 3 frames, starting at 0, 3 and 6. A tail too
    // short for a whole frame adds none.
    return static_cast<long long>(1 + (len - n) / std::max<std::size_t>(hop, 1));
}

bool FrameReader::inside(double centre) const {
    // The end is exclusive, so a frame on the border of two adjoining intervals belongs to the
    // later one.
    return centre >= from_ && (to_ < 0.0 || centre < to_);
}

long long FrameReader::expected() const {
    if (input_.length() < 0) {
        return -1;
    }
    if (static_cast<unsigned long long>(input_.length()) < n_) {
        return inside(static_cast<double>(input_.length()) / 2) ? 1 : 0;
    }
    const long long all = count(input_.length(), n_, hop_);
    // An interval that starts after the last frame would make the difference negative, hence the
    // 0.
    return std::max(0LL, std::min(all, end_) - first_);
}

bool FrameReader::ensure(std::size_t count) {
    while (buffer_.size() < (start_ + count) * width_ && !ended_) {
        // Drop what lies before the frame; a start beyond the buffer (a hop
        // longer than the frame) drops it all and skips the rest as read.
        const std::size_t done = std::min(start_, buffer_.size() / width_);
        buffer_.erase(buffer_.begin(),
                      buffer_.begin() + static_cast<std::ptrdiff_t>(done * width_));
        // What remains is the part of a long hop still to be passed. With 65536 frames buffered
        // and start_ at 65540, the buffer empties and start_ becomes 4, an offset into the next
        // chunk.
        start_ -= done;
        const std::size_t have = buffer_.size();
        buffer_.resize(have + chunk_ * width_);
        const std::size_t got = input_.read(buffer_.data() + have, chunk_);
        // Cut back to what arrived, because the buffer's size is what tells how much signal there
        // is.
        buffer_.resize(have + got * width_);
        ended_ = got < chunk_;
    }
    return buffer_.size() >= (start_ + count) * width_;
}

// Skips to the first frame of the interval; false when the file ends first.
bool FrameReader::start() {
    started_ = true;
    const auto skip = static_cast<unsigned long long>(first_) * hop_;
    if (skip > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
        return false;
    }
    if (!input_.skip(static_cast<long long>(skip))) {
        // Stops later calls of next() from reading on; with the buffer empty, short_frame() then
        // returns false too.
        ended_ = true;
        return false;
    }
    return true;
}

// The one padded frame of a signal shorter than a frame.
bool FrameReader::short_frame(std::vector<std::vector<float>>& frames) {
    const std::size_t length = buffer_.size() / width_;
    // produced_ tells the leftover tail of a longer signal from a short one. With nothing produced
    // and first_ at 0, nothing has been dropped from the buffer, so length is that of the whole
    // signal.
    if (produced_ > 0 || length == 0 || first_ > 0 || !inside(static_cast<double>(length) / 2)) {
        return false;
    }
    short_length_ = length;
    // For n 8 and length 5 the offset is 1: one zero before the signal and two after it.
    const std::size_t offset = (n_ - length) / 2;
    for (std::size_t c = 0; c < width_; ++c) {
        frames[c].assign(n_, 0.0f);
        for (std::size_t i = 0; i < length; ++i) {
            frames[c][offset + i] = buffer_[i * width_ + c];
        }
    }
    ++produced_;
    return true;
}

bool FrameReader::next(std::vector<std::vector<float>>& frames) {
    if (!started_ && !start()) {
        return false;
    }
    // The hop is taken on entering the following call, so the first frame begins exactly where
    // start() left the input.
    if (produced_ > 0) {
        start_ += hop_;
    }
    frames.resize(width_);
    if (!ensure(n_)) {
        // Only a signal shorter than one frame gives a padded frame.
        return short_frame(frames);
    }
    // The sum is the frame's index in the whole file and end_ is exclusive: with first_ 93 and
    // end_ 94, the second call stops here.
    if (first_ + produced_ >= end_) {
        return false;
    }
    const float* from = buffer_.data() + start_ * width_;
    for (std::size_t c = 0; c < width_; ++c) {
        frames[c].resize(n_);
        for (std::size_t i = 0; i < n_; ++i) {
            // Undoes the interleaving: with two channels, sample 3 of the second is from[7].
            frames[c][i] = from[i * width_ + c];
        }
    }
    ++produced_;
    return true;
}

bool FrameReader::next(std::vector<float>& frame) {
    if (!next(one_)) {
        return false;
    }
    // Swapping avoids a copy; the caller's old vector goes into one_ and is resized by the next
    // call. Just the first output is handed over, so the input should have one.
    frame.swap(one_[0]);
    return true;
}

}  // namespace zt
