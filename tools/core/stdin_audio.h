// stdin_audio.h - a sound file arriving on standard input, opened with
// libsndfile: read as a stream when its format allows, otherwise held in
// memory up to a limit.
#ifndef ZADADOR_TOOLS_STDIN_AUDIO_H
#define ZADADOR_TOOLS_STDIN_AUDIO_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

typedef struct sf_private_tag SNDFILE;
struct SF_INFO;

namespace zt {

// Standard input as a sound file. Three cases:
//  - a regular file (`< in.flac`): libsndfile reads it directly, any format;
//  - WAV, AIFF or AU through a pipe: streamed, libsndfile reading a pipe of
//    its own that a feeder thread fills with the header bytes read to tell
//    the format, then the rest of standard input;
//  - any other format through a pipe: read whole into memory, at most limit
//    bytes, and opened from there (some decoders need to seek).
class StdinAudio {
  public:
    // Throws ToolError when standard input is a terminal, empty, holds more
    // than limit bytes of a format that is not streamed, or cannot be read.
    explicit StdinAudio(std::size_t limit);
    ~StdinAudio();
    StdinAudio(const StdinAudio&) = delete;
    StdinAudio& operator=(const StdinAudio&) = delete;

    // The libsndfile handle (nullptr when libsndfile refuses the data; then
    // sf_strerror(nullptr) says why). Call once.
    SNDFILE* open(SF_INFO& info);

    // False for a stream, whose header cannot be checked against the length
    // of the data (writers that cannot seek back put a placeholder there).
    bool length_known() const { return kind_ != Kind::stream; }

    // Throws ToolError when reading standard input failed; a stream then
    // ends early, so the reader calls this at its end.
    void check() const;

    // "WAV", "FLAC", ... from the first bytes; "unknown" when none matches.
    static std::string format_name(const unsigned char* head, std::size_t size);

  private:
    enum class Kind { file, stream, memory };
    struct Feed;

    Kind kind_ = Kind::file;
    int fd_ = 0;  // what libsndfile reads for file and stream
    std::shared_ptr<std::atomic<int>> feed_error_;
    std::vector<unsigned char> data_;  // memory
    long long position_ = 0;

    friend struct MemoryIo;
};

}  // namespace zt

#endif
