/*
 * Reads a sound file or standard input through libsndfile as a single stream of float samples and
 * cuts it into frames. AudioInput opens the source, checks it and reduces each sample frame to one
 * value, either a chosen channel or the mean of all. FrameReader pulls from it in large chunks:
 * next() moves the start on by one hop, ensure() refills the buffer through AudioInput::read, and
 * the frame is copied out. Reading only goes forward, so an AudioInput serves one pass, and it
 * must outlive the FrameReader that uses it.
 */
#include "audio_input.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "errors.h"
#include "stdin_audio.h"

namespace zt {

AudioInput::AudioInput(const std::string& path, int channel, std::size_t stdin_limit)
    : path_(path == "-" ? "standard input" : path), channel_(channel) {
    SF_INFO info{};
    if (path == "-") {
        stdin_ = std::make_unique<StdinAudio>(stdin_limit);
        file_ = stdin_->open(info);
    } else {
        std::error_code ec;
        // Tested before sf_open so that the two commonest mistakes get a plain message instead of
        // libsndfile's general one.
        if (!std::filesystem::exists(path, ec)) {
            throw ToolError(path + ": no such file");
        }
        if (std::filesystem::is_directory(path, ec)) {
            throw ToolError(path + ": is a directory, not a sound file");
        }
        file_ = sf_open(path.c_str(), SFM_READ, &info);
    }
    if (file_ == nullptr) {
        // With a null handle, sf_strerror describes the last failed open, the only source of a
        // reason when there is no file.
        throw ToolError(path_ + ": unsupported or damaged sound file (" + sf_strerror(nullptr) +
                        ")");
    }
    rate_ = info.samplerate;
    channels_ = info.channels;
    // -1 marks a stream whose length isn't known yet; FrameReader::expected passes it on.
    length_ = stdin_ && !stdin_->length_known() ? -1 : info.frames;
    if (channels_ < 1 || channels_ > 1024 || !(rate_ > 0.0)) {
        fail(path_ + ": unsupported sound file (bad channel count or sample rate)");
    }
    // Channels count from 1, and 0 means the mean of all, so a stereo file accepts 0, 1 and 2.
    if (channel_ < 0 || channel_ > channels_) {
        fail(path_ + ": --channel " + std::to_string(channel) + " does not exist (the file has " +
                 std::to_string(channels_) + ")",
             true);
    }
}

void AudioInput::fail(const std::string& what, bool usage) {
    // A constructor that throws never reaches its destructor, so the handle has to be closed here.
    sf_close(file_);
    file_ = nullptr;
    if (usage) {
        throw UsageError(what);
    }
    throw ToolError(what);
}

AudioInput::~AudioInput() {
    if (file_ != nullptr) {
        sf_close(file_);
    }
}

std::size_t AudioInput::read(float* out, std::size_t count) {
    std::size_t done = 0;
    constexpr std::size_t kChunk = 1 << 16;
    const auto ch = static_cast<std::size_t>(channels_);
    while (done < count) {
        const std::size_t want = std::min(kChunk, count - done);
        // Room for want frames of ch samples. The constructor's limit of 1024 channels bounds this
        // at 65536 * 1024 floats, or 256 MiB.
        interleaved_.resize(want * ch);
        const sf_count_t got =
            sf_readf_float(file_, interleaved_.data(), static_cast<sf_count_t>(want));
        if (got <= 0) {
            // A read of nothing means either the end or a failure, and only the error state tells
            // them apart.
            if (sf_error(file_) != SF_ERR_NO_ERROR) {
                throw ToolError(path_ + ": read error (" + sf_strerror(file_) + ")");
            }
            break;
        }
        const auto frames = static_cast<std::size_t>(got);
        for (std::size_t i = 0; i < frames; ++i) {
            const float* f = &interleaved_[i * ch];
            float v;
            if (channel_ > 0) {
                v = f[channel_ - 1];
            } else {
                double sum = 0.0;
                for (std::size_t c = 0; c < ch; ++c) {
                    sum += f[c];
                }
                v = static_cast<float>(sum / static_cast<double>(ch));
            }
            // A single NaN or infinity would spread to every bin of a transform, so such samples
            // become silence.
            out[done + i] = std::isfinite(v) ? v : 0.0f;
        }
        done += frames;
        if (frames < want) {
            break;
        }
    }
    if (done < count && stdin_) {
        stdin_->check();  // a stream whose reading failed ends early
    }
    return done;
}

// A hop of 0 becomes 1, otherwise the start would never move and next() would return the same
// frame for ever.
FrameReader::FrameReader(AudioInput& input, std::size_t n, std::size_t hop)
    : input_(input),
      n_(n),
      hop_(std::max<std::size_t>(hop, 1)),
      chunk_(std::max<std::size_t>(std::size_t{1} << 16, 4 * n)) {}

long long FrameReader::count(long long length, std::size_t n, std::size_t hop) {
    if (length <= 0 || n == 0) {
        return 0;
    }
    const auto len = static_cast<unsigned long long>(length);
    if (len < n) {
        return 1;
    }
    // Only whole frames count once the signal is at least n long. 5000 samples with n = 1024 and
    // hop 512 give 1 + 3976 / 512 = 8, and the samples left over at the end are not analysed.
    return static_cast<long long>(1 + (len - n) / std::max<std::size_t>(hop, 1));
}

long long FrameReader::expected() const {
    return input_.length() < 0 ? -1 : count(input_.length(), n_, hop_);
}

bool FrameReader::ensure(std::size_t count) {
    while (buffer_.size() < start_ + count && !ended_) {
        // Drop what lies before the frame; a start beyond the buffer (a hop
        // longer than the frame) drops it all and skips the rest as read.
        const std::size_t done = std::min(start_, buffer_.size());
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
        // With a start of 70000 and 65536 samples buffered, all are dropped and the start becomes
        // 4464 within what is read next. The loop repeats until the frame fits or the input ends.
        start_ -= done;
        const std::size_t have = buffer_.size();
        buffer_.resize(have + chunk_);
        const std::size_t got = input_.read(buffer_.data() + have, chunk_);
        buffer_.resize(have + got);
        // read() returns less than it was asked for only at the end of the input, so a short chunk
        // is enough to stop.
        ended_ = got < chunk_;
    }
    return buffer_.size() >= start_ + count;
}

bool FrameReader::next(std::vector<float>& frame) {
    // The first frame starts at 0; the hop is applied on the way into each later call.
    if (produced_ > 0) {
        start_ += hop_;
    }
    if (!ensure(n_)) {
        // Only a signal shorter than one frame gives a padded frame.
        if (produced_ > 0 || buffer_.empty()) {
            return false;
        }
        short_length_ = buffer_.size();
        frame.assign(n_, 0.0f);
        // The short signal is centred between zeros: 600 samples in a frame of 1024 start at index
        // 212. short_length_ keeps the true length.
        std::copy(buffer_.begin(), buffer_.end(),
                  frame.begin() + static_cast<std::ptrdiff_t>((n_ - short_length_) / 2));
        ++produced_;
        return true;
    }
    const auto from = buffer_.begin() + static_cast<std::ptrdiff_t>(start_);
    frame.assign(from, from + static_cast<std::ptrdiff_t>(n_));
    ++produced_;
    return true;
}

}  // namespace zt
