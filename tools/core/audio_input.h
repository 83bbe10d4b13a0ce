// audio_input.h - reading sound files (through libsndfile) as frames of the
// channels analysed: each channel, one of them, or their mean.
#ifndef ZADADOR_TOOLS_AUDIO_INPUT_H
#define ZADADOR_TOOLS_AUDIO_INPUT_H

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct sf_private_tag SNDFILE;

namespace zt {

class StdinAudio;

// Most bytes of standard input held in memory for a format that cannot be
// read as a stream.
inline constexpr std::size_t kDefaultStdinLimit = std::size_t{256} << 20;

// Which channels of a file are analysed: every channel on its own (each),
// channel `channel` counted from 1 (one), or the mean of all (mix).
struct ChannelChoice {
    enum class Kind { each, one, mix } kind = Kind::each;
    int channel = 0;  // for one
};

// Headerless PCM: the sample rate, a libsndfile SF_FORMAT_RAW | subtype |
// endianness, and the channel count.
struct RawFormat {
    int rate = 0;
    int format = 0;
    int channels = 0;
};

// "RATE:FORMAT:CHANNELS", FORMAT one of u8, s8, s16le, s16be, s24le, s24be,
// s32le, s32be, f32le, f32be, f64le, f64be (e.g. "48000:s16le:2"). Throws
// UsageError naming what is wrong.
RawFormat parse_raw_format(const std::string& spec);

struct AudioOptions {
    ChannelChoice channels;
    std::size_t stdin_limit = kDefaultStdinLimit;
    bool zero_non_finite = false;  // NaN and infinities read as 0 instead of an error
    std::optional<RawFormat> raw;  // headerless PCM
};

// A sound file opened for reading.
class AudioInput {
  public:
    // Throws ToolError when the file is missing, not a sound file or
    // empty, UsageError when the channel picked does not exist. The path
    // "-" reads standard input (see StdinAudio), holding at most
    // options.stdin_limit bytes of a format that is not streamed.
    explicit AudioInput(const std::string& path, const AudioOptions& options = {});
    ~AudioInput();
    AudioInput(const AudioInput&) = delete;
    AudioInput& operator=(const AudioInput&) = delete;

    double rate() const { return rate_; }
    // The file's channels.
    int channels() const { return channels_; }
    // The channels analysed: channels() for each, else 1.
    int outputs() const { return outputs_; }
    // Output i's channel number, counted from 1; 0 for the mean.
    int channel_number(int i) const;
    // "channel 2 of 2", "mean of 2 channels", "" for a mono file.
    std::string channel_text() const;
    // Number of sample frames the file announces; -1 for a stream, whose
    // header may hold a placeholder.
    long long length() const { return length_; }
    // Read from standard input, whose reading may wait for ever.
    bool from_stdin() const { return stdin_ != nullptr; }
    // The file's path, or "standard input", for messages.
    const std::string& path() const { return path_; }

    // Up to count frames of outputs() samples each, interleaved; fewer only
    // at the end. Throws on read errors and (unless zeroed) on a sample that
    // is not finite, naming its position.
    std::size_t read(float* out, std::size_t count);
    // Passes over count frames without analysing them; false when the file
    // ends first.
    bool skip(long long count);

    // Frames passed so far (read or skipped).
    long long position() const { return position_; }
    // True once the reading has reached the end of the file.
    bool at_end() const { return at_end_; }
    // Samples read as 0 because they were not finite.
    long long zeroed() const { return zeroed_; }
    // What the program did with a stream whose header does not say its
    // length ("" when there is nothing to say): for after the reading.
    std::string stream_note() const;

  private:
    void fail(const std::string& what, bool usage = false);
    void open(const std::string& path, const AudioOptions& options);
    void choose(const ChannelChoice& choice);
    float take(float v, std::size_t frame, std::size_t channel);

    std::string path_;
    std::unique_ptr<StdinAudio> stdin_;
    SNDFILE* file_ = nullptr;
    double rate_ = 0.0;
    int channels_ = 0;
    int outputs_ = 1;
    ChannelChoice choice_;
    bool zero_non_finite_ = false;
    long long length_ = 0;
    long long position_ = 0;
    long long zeroed_ = 0;
    bool at_end_ = false;  // the reading reached the end of the file
    std::vector<float> interleaved_;
};

// The frames whose centre lies in [start, start + duration) seconds; the
// whole file with no duration.
struct Interval {
    double start_s = 0.0;
    std::optional<double> duration_s;
};

// Frames of n samples, hop apart, starting at sample 0, of every channel
// analysed, read from the file in chunks of many frames: every frame that
// lies wholly inside the signal, or, when the signal is shorter than n,
// one frame with the signal in its middle and zeros either side. With an
// interval, only the frames whose centre (i·hop + n/2, in samples; the
// signal's middle for a signal shorter than n) lies in it.
class FrameReader {
  public:
    FrameReader(AudioInput& input, std::size_t n, std::size_t hop, const Interval& interval = {});

    // The next frame of each channel into frames (resized to outputs() of
    // n samples); false when there is none.
    bool next(std::vector<std::vector<float>>& frames);
    // The same for a file of one output.
    bool next(std::vector<float>& frame);

    // Frames the announced length gives; -1 when the length is not known.
    long long expected() const;
    long long frames_read() const { return produced_; }
    // The index in the whole file of the first frame given (0 without an
    // interval): frame j given starts at sample (first_index() + j)·hop.
    long long first_index() const { return first_; }

    // The signal's length when it was shorter than a frame (it then sits at
    // (n - length) / 2 in the one frame); 0 otherwise.
    std::size_t short_length() const { return short_length_; }

    // Frames for a signal of length samples.
    static long long count(long long length, std::size_t n, std::size_t hop);

  private:
    // Makes the buffer hold count frames of samples from start_ on, reading
    // the file in chunks of many frames; false when the signal ends first.
    bool ensure(std::size_t count);
    bool inside(double centre_samples) const;
    long long first_at(double samples) const;
    bool start();
    bool short_frame(std::vector<std::vector<float>>& frames);

    AudioInput& input_;
    std::size_t n_, hop_;
    std::size_t width_;              // samples per frame of the buffer: input_.outputs()
    std::size_t chunk_;              // frames per read
    double from_ = 0.0, to_ = -1.0;  // the interval in samples; to_ < 0: no end
    long long first_ = 0, end_ = 0;  // frames first_ .. end_ - 1 lie in the interval
    bool started_ = false;
    std::vector<float> buffer_;  // frames read and not yet passed, interleaved
    std::size_t start_ = 0;      // the current frame's first frame in buffer_ (may lie beyond it)
    bool ended_ = false;
    long long produced_ = 0;
    std::size_t short_length_ = 0;
    std::vector<std::vector<float>> one_;
};

}  // namespace zt

#endif
