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

// Standard input as a sound file. The cases:
//  - a regular file (`< in.flac`): libsndfile reads it directly, any format;
//  - headerless PCM (raw) through a pipe: libsndfile reads standard input
//    itself, to its end;
//  - WAV of PCM or float samples through a pipe: the program reads the
//    header itself and hands libsndfile the samples as headerless PCM, so
//    that the stream is read to its end whatever its length. A data size
//    of 0xFFFFFFFF (a streaming writer's placeholder) means "to the end";
//    another size is kept when the input ends there or a chunk follows it,
//    and read past (sizes of streams over 4 GiB wrap) when samples follow;
//  - other WAV, AIFF or AU through a pipe: streamed, libsndfile reading a
//    pipe of its own that a feeder thread fills with the header bytes read
//    to tell the format, then the rest of standard input (libsndfile reads
//    an AU whose size is 0xFFFFFFFF, "unknown", to its end);
//  - any other format through a pipe: read whole into memory, at most
//    limit bytes, and opened from there (some decoders need to seek).
class StdinAudio {
  public:
    // Throws ToolError when standard input is a terminal, empty, holds more
    // than limit bytes of a format that is not streamed, or cannot be read.
    // raw: the input is headerless PCM (its format given to open()).
    explicit StdinAudio(std::size_t limit, bool raw = false);
    ~StdinAudio();
    StdinAudio(const StdinAudio&) = delete;
    StdinAudio& operator=(const StdinAudio&) = delete;

    // The libsndfile handle (nullptr when libsndfile refuses the data; then
    // sf_strerror(nullptr) says why). Call once; for raw input info holds
    // the format.
    SNDFILE* open(SF_INFO& info);

    // False for a stream, whose header cannot be checked against the length
    // of the data (writers that cannot seek back put a placeholder there).
    bool length_known() const { return kind_ == Kind::file || kind_ == Kind::memory; }

    // Throws ToolError when reading standard input failed; a stream then
    // ends early, so the reader calls this at its end.
    void check() const;

    // After the reading, for a stream that does not say its length: how it
    // was read and how far ("" otherwise).
    std::string note(long long frames) const;

    // "WAV", "FLAC", ... from the first bytes; "unknown" when none matches.
    static std::string format_name(const unsigned char* head, std::size_t size);

    // How the feeder ended a WAV stream with a data size in its header.
    enum class Ending { none, placeholder, at_size, past_size };
    struct Feed;
    struct Wav;

  private:
    enum class Kind { file, stream, raw_stream, memory };

    void refuse_terminal() const;
    std::vector<unsigned char> read_head() const;
    void stream_wav(std::vector<unsigned char> head);
    void start_feed(std::shared_ptr<Feed> feed);
    void hold_in_memory(std::vector<unsigned char> head, std::size_t limit);

    Kind kind_ = Kind::file;
    int fd_ = 0;  // what libsndfile reads for file and stream
    std::shared_ptr<std::atomic<int>> feed_error_;
    std::shared_ptr<std::atomic<int>> ending_;              // an Ending, set by the feeder
    int raw_format_ = 0, raw_rate_ = 0, raw_channels_ = 0;  // a WAV read as raw
    unsigned long long data_size_ = 0;                      // its header's data size
    bool au_ = false;                  // an AU stream whose header says its size is unknown
    std::vector<unsigned char> data_;  // memory
    long long position_ = 0;

    friend struct MemoryIo;
};

}  // namespace zt

#endif
