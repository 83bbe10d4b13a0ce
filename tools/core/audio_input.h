// audio_input.h - reading sound files (through libsndfile) as mono frames.
#ifndef ZADADOR_TOOLS_AUDIO_INPUT_H
#define ZADADOR_TOOLS_AUDIO_INPUT_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

typedef struct sf_private_tag SNDFILE;

namespace zt {

class StdinAudio;

// Most bytes of standard input held in memory for a format that cannot be
// read as a stream.
inline constexpr std::size_t kDefaultStdinLimit = std::size_t{256} << 20;

// A sound file opened for reading. Multi-channel files are mixed down to
// their mean, or one channel (1-based) is picked.
class AudioInput {
  public:
    // Throws ToolError when the file is missing, not a sound file, empty, or
    // the channel does not exist (channel 0 = mix). The path "-" reads
    // standard input (see StdinAudio), holding at most stdin_limit bytes.
    explicit AudioInput(const std::string& path, int channel = 0,
                        std::size_t stdin_limit = kDefaultStdinLimit);
    ~AudioInput();
    AudioInput(const AudioInput&) = delete;
    AudioInput& operator=(const AudioInput&) = delete;

    double rate() const { return rate_; }
    int channels() const { return channels_; }
    // Number of sample frames the file announces; -1 for a stream, whose
    // header may hold a placeholder.
    long long length() const { return length_; }
    // The file's path, or "standard input", for messages.
    const std::string& path() const { return path_; }

    // Up to count mono samples; fewer only at the end. Throws on read errors.
    std::size_t read(float* out, std::size_t count);

  private:
    void fail(const std::string& what, bool usage = false);

    std::string path_;
    std::unique_ptr<StdinAudio> stdin_;
    SNDFILE* file_ = nullptr;
    double rate_ = 0.0;
    int channels_ = 0;
    int channel_ = 0;
    long long length_ = 0;
    std::vector<float> interleaved_;
};

// Frames of n samples, hop apart, starting at sample 0, read from the file
// in chunks of many frames: every frame that lies
// wholly inside the signal, or, when the signal is shorter than n, one frame
// with the signal in its middle and zeros either side.
class FrameReader {
  public:
    FrameReader(AudioInput& input, std::size_t n, std::size_t hop);

    // The next frame into frame (resized to n); false when there is none.
    bool next(std::vector<float>& frame);

    // Frames the announced length gives; -1 when the length is not known.
    long long expected() const;
    long long frames_read() const { return produced_; }

    // The signal's length when it was shorter than a frame (it then sits at
    // (n - length) / 2 in the one frame); 0 otherwise.
    std::size_t short_length() const { return short_length_; }

    // Frames for a signal of length samples.
    static long long count(long long length, std::size_t n, std::size_t hop);

  private:
    // Makes the buffer hold count samples from start_ on, reading the file
    // in chunks of many frames; false when the signal ends first.
    bool ensure(std::size_t count);

    AudioInput& input_;
    std::size_t n_, hop_;
    std::size_t chunk_;          // samples per read
    std::vector<float> buffer_;  // samples read and not yet passed
    std::size_t start_ = 0;      // the current frame's first sample in buffer_ (may lie beyond it)
    bool ended_ = false;
    long long produced_ = 0;
    std::size_t short_length_ = 0;
};

}  // namespace zt

#endif
