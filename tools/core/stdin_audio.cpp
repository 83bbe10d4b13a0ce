#include "stdin_audio.h"

#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "errors.h"

namespace zt {
namespace {

constexpr std::size_t kHead = 12;  // enough to tell every format below apart

bool is(const unsigned char* p, const char* tag) {
    return std::memcmp(p, tag, 4) == 0;
}

// Formats whose header libsndfile reads front to back, never seeking back,
// so that a pipe serves; the rest are held in memory.
bool streamable(const std::string& format) {
    return format == "WAV" || format == "AIFF" || format == "AU";
}

// read() until count bytes or the end; -1 with errno on an error.
long long read_full(int fd, unsigned char* out, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(fd, out + done, count - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long long>(done);
}

bool write_full(int fd, const unsigned char* data, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(fd, data + done, count - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Four printable characters, as a chunk's name is.
bool chunk_id(const unsigned char* p) {
    return std::all_of(p, p + 4, [](unsigned char c) { return c >= 0x20 && c < 0x7f; }) &&
           p[0] != ' ';
}

std::string mib(std::size_t bytes) {
    return std::to_string(bytes >> 20) + " MiB";
}

}  // namespace

// What the feeder thread owns: it copies the header bytes, then standard
// input, into the pipe libsndfile reads; for a WAV whose samples it passes
// as headerless PCM, only the data chunk (see StdinAudio). It stops at the
// end of input, on a read error (recorded for check()), or when the reader
// has closed its end (EPIPE; the thread blocks SIGPIPE). It is detached,
// since it may sit in a read() of standard input after the program has no
// more use for it.
struct StdinAudio::Feed {
    int out = -1;
    std::vector<unsigned char> head;
    std::shared_ptr<std::atomic<int>> error;
    std::shared_ptr<std::atomic<int>> ending;
    bool sized = false;  // a WAV data chunk of size bytes
    unsigned long long size = 0;
    bool input_ended = false;

    // Copies up to count bytes of standard input; false when the pipe is
    // closed or reading failed.
    bool copy(unsigned long long count) {
        std::vector<unsigned char> buffer(1 << 16);
        while (count > 0) {
            const auto want =
                static_cast<std::size_t>(std::min<unsigned long long>(count, buffer.size()));
            const ssize_t got = ::read(STDIN_FILENO, buffer.data(), want);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                error->store(errno);
                return false;
            }
            if (got == 0) {
                input_ended = true;
                return true;
            }
            if (!write_full(out, buffer.data(), static_cast<std::size_t>(got))) {
                return false;
            }
            count -= static_cast<unsigned long long>(got);
        }
        return true;
    }

    // After the data chunk's size: the end of input or a chunk header ends
    // the samples there; anything else continues them to the end.
    void after_size() {
        const std::size_t pad = size % 2;
        unsigned char next[9];
        const long long got = read_full(STDIN_FILENO, next, 8 + pad);
        if (got < 0) {
            error->store(errno);
            return;
        }
        if (static_cast<std::size_t>(got) < 8 + pad || chunk_id(next + pad)) {
            ending->store(static_cast<int>(Ending::at_size));
            return;
        }
        ending->store(static_cast<int>(Ending::past_size));
        if (write_full(out, next, static_cast<std::size_t>(got))) {
            copy(~0ULL);
        }
    }

    void run() {
        const bool ok = write_full(out, head.data(), head.size());
        if (ok && sized) {
            if (copy(size) && !input_ended) {
                after_size();
            } else {
                ending->store(static_cast<int>(Ending::at_size));
            }
        } else if (ok) {
            copy(~0ULL);
        }
        close(out);
    }
};

// The fmt and data chunks of a WAV header, read from standard input after
// its first 12 bytes; every byte read is kept, so that a header the program
// does not take is handed to libsndfile whole.
struct StdinAudio::Wav {
    std::vector<unsigned char> consumed;
    int format = 0;  // libsndfile subtype; 0: not one read as headerless PCM
    int rate = 0, channels = 0;
    unsigned long long data_size = 0;

    static constexpr std::size_t kMostHeader = std::size_t{1} << 20;

    bool take(std::size_t count) {
        const std::size_t have = consumed.size();
        consumed.resize(have + count);
        const long long got = read_full(STDIN_FILENO, consumed.data() + have, count);
        consumed.resize(have + static_cast<std::size_t>(std::max(got, 0LL)));
        return got == static_cast<long long>(count);
    }
    unsigned u16(std::size_t at) const { return consumed[at] | consumed[at + 1] << 8; }
    unsigned long u32(std::size_t at) const {
        return static_cast<unsigned long>(u16(at)) | static_cast<unsigned long>(u16(at + 2)) << 16;
    }

    void fmt(std::size_t at, std::size_t size) {
        if (size < 16) {
            return;
        }
        unsigned tag = u16(at);
        const unsigned bits = u16(at + 14), block = u16(at + 12);
        if (tag == 0xFFFE && size >= 26) {
            tag = u16(at + 24);  // the subformat of WAVE_FORMAT_EXTENSIBLE
        }
        channels = static_cast<int>(u16(at + 2));
        rate = static_cast<int>(std::min<unsigned long>(u32(at + 4), 1u << 30));
        format = tag == 1 && bits == 8    ? SF_FORMAT_PCM_U8
                 : tag == 1 && bits == 16 ? SF_FORMAT_PCM_16
                 : tag == 1 && bits == 24 ? SF_FORMAT_PCM_24
                 : tag == 1 && bits == 32 ? SF_FORMAT_PCM_32
                 : tag == 3 && bits == 32 ? SF_FORMAT_FLOAT
                 : tag == 3 && bits == 64 ? SF_FORMAT_DOUBLE
                                          : 0;
        if (channels < 1 || block != static_cast<unsigned>(channels) * ((bits + 7) / 8)) {
            format = 0;
        }
    }

    // Reads chunks up to the data chunk's header; false when the header is
    // not one to read as headerless PCM.
    bool read() {
        while (consumed.size() < kMostHeader) {
            const std::size_t at = consumed.size();
            if (!take(8)) {
                return false;
            }
            const unsigned long size = u32(at + 4);
            if (std::memcmp(&consumed[at], "data", 4) == 0) {
                data_size = size;
                return format != 0;
            }
            const std::size_t body = size + (size % 2);
            if (body > kMostHeader || !take(body)) {
                return false;
            }
            if (std::memcmp(&consumed[at], "fmt ", 4) == 0) {
                fmt(at + 8, size);
            }
        }
        return false;
    }
};
// libsndfile's view of the bytes held in memory.
struct MemoryIo {
    static StdinAudio& self(void* user) { return *static_cast<StdinAudio*>(user); }
    static sf_count_t length(void* user) {
        return static_cast<sf_count_t>(self(user).data_.size());
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* user) {
        StdinAudio& s = self(user);
        const auto size = static_cast<long long>(s.data_.size());
        const long long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s.position_ : size;
        // Offsets come from file headers: keep the sum in range.
        if (offset < -base || offset > (1LL << 50)) {
            return -1;
        }
        s.position_ = base + offset;
        return s.position_;
    }
    static sf_count_t read(void* out, sf_count_t count, void* user) {
        StdinAudio& s = self(user);
        const auto size = static_cast<long long>(s.data_.size());
        if (count <= 0 || s.position_ >= size) {
            return 0;
        }
        const long long n = std::min<long long>(count, size - s.position_);
        std::memcpy(out, s.data_.data() + s.position_, static_cast<std::size_t>(n));
        s.position_ += n;
        return n;
    }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* user) { return self(user).position_; }
};

std::string StdinAudio::format_name(const unsigned char* p, std::size_t size) {
    if (size >= 12 && (is(p, "RIFF") || is(p, "RIFX")) && is(p + 8, "WAVE")) {
        return "WAV";
    }
    if (size >= 12 && is(p, "RF64") && is(p + 8, "WAVE")) {
        return "RF64";
    }
    if (size >= 12 && is(p, "FORM") && (is(p + 8, "AIFF") || is(p + 8, "AIFC"))) {
        return "AIFF";
    }
    if (size >= 4 && (is(p, ".snd") || is(p, "dns."))) {
        return "AU";
    }
    if (size >= 4 && is(p, "fLaC")) {
        return "FLAC";
    }
    if (size >= 4 && is(p, "OggS")) {
        return "Ogg";
    }
    if (size >= 4 && is(p, "riff")) {
        return "W64";
    }
    if (size >= 4 && is(p, "caff")) {
        return "CAF";
    }
    return "unknown";
}

StdinAudio::StdinAudio(std::size_t limit, bool raw) {
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) != 0) {
        throw ToolError(std::string("standard input: cannot read (") + std::strerror(errno) + ")");
    }
    if (S_ISREG(st.st_mode)) {
        kind_ = Kind::file;
        fd_ = STDIN_FILENO;
        return;
    }
    refuse_terminal();
    if (raw) {
        kind_ = Kind::raw_stream;
        fd_ = STDIN_FILENO;
        return;
    }
    std::vector<unsigned char> head = read_head();
    const std::string format = format_name(head.data(), head.size());
    if (format == "WAV" && is(head.data(), "RIFF")) {
        stream_wav(std::move(head));
        return;
    }
    if (format == "AU" && head.size() >= 12 &&
        std::all_of(head.begin() + 8, head.begin() + 12,
                    [](unsigned char c) { return c == 0xff; })) {
        // AU's "size unknown": libsndfile reads such a stream to its end.
        ending_ = std::make_shared<std::atomic<int>>(static_cast<int>(Ending::placeholder));
        au_ = true;
    }
    if (streamable(format)) {
        auto feed = std::make_shared<Feed>();
        feed->head = std::move(head);
        start_feed(std::move(feed));
        return;
    }
    hold_in_memory(std::move(head), limit);
}

void StdinAudio::refuse_terminal() const {
    if (isatty(STDIN_FILENO) == 1) {
        throw ToolError(
            "standard input is a terminal; pipe or redirect a sound file into it, as in "
            "'zadador spectrum - < in.wav'",
            kExitUsage);
    }
}

std::vector<unsigned char> StdinAudio::read_head() const {
    std::vector<unsigned char> head(kHead);
    const long long got = read_full(STDIN_FILENO, head.data(), head.size());
    if (got < 0) {
        throw ToolError(std::string("standard input: cannot read (") + std::strerror(errno) + ")");
    }
    if (got == 0) {
        throw ToolError("standard input: no data");
    }
    head.resize(static_cast<std::size_t>(got));
    return head;
}

// A WAV of PCM or float samples: its samples as headerless PCM, read from
// standard input directly when the data size is a placeholder, else through
// the feeder, which keeps to the size where the stream allows. A header of
// another kind goes to libsndfile through the feeder, whole.
void StdinAudio::stream_wav(std::vector<unsigned char> head) {
    Wav wav;
    wav.consumed = std::move(head);
    const bool as_raw = wav.read();
    ending_ = std::make_shared<std::atomic<int>>(static_cast<int>(Ending::none));
    auto feed = std::make_shared<Feed>();
    if (!as_raw) {
        feed->head = std::move(wav.consumed);
        start_feed(std::move(feed));
        return;
    }
    raw_format_ = SF_FORMAT_RAW | wav.format | SF_ENDIAN_LITTLE;
    raw_rate_ = wav.rate;
    raw_channels_ = wav.channels;
    data_size_ = wav.data_size;
    if (wav.data_size == 0xFFFFFFFFULL) {
        ending_->store(static_cast<int>(Ending::placeholder));
        kind_ = Kind::raw_stream;
        fd_ = STDIN_FILENO;
        return;
    }
    feed->sized = true;
    feed->size = wav.data_size;
    start_feed(std::move(feed));
}

void StdinAudio::start_feed(std::shared_ptr<Feed> feed) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        throw ToolError(std::string("standard input: cannot make a pipe (") + std::strerror(errno) +
                        ")");
    }
    feed_error_ = std::make_shared<std::atomic<int>>(0);
    if (!ending_) {
        ending_ = std::make_shared<std::atomic<int>>(static_cast<int>(Ending::none));
    }
    feed->out = p[1];
    feed->error = feed_error_;
    feed->ending = ending_;
    // The thread starts with SIGPIPE blocked, so that a reader gone
    // away ends its write with EPIPE instead of ending the program.
    sigset_t pipe_signal, old;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
    try {
        std::thread([feed] { feed->run(); }).detach();
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        close(p[0]);
        close(p[1]);
        throw ToolError("standard input: cannot start its reader thread");
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    kind_ = Kind::stream;
    fd_ = p[0];
}

// Read until the end, or until past the limit.
void StdinAudio::hold_in_memory(std::vector<unsigned char> head, std::size_t limit) {
    const std::string format = format_name(head.data(), head.size());
    kind_ = Kind::memory;
    data_ = std::move(head);
    constexpr std::size_t kChunk = 1 << 20;
    while (true) {
        const std::size_t have = data_.size();
        data_.resize(have + kChunk);
        const long long n = read_full(STDIN_FILENO, data_.data() + have, kChunk);
        if (n < 0) {
            throw ToolError(std::string("standard input: read error (") + std::strerror(errno) +
                            ")");
        }
        data_.resize(have + static_cast<std::size_t>(n));
        if (data_.size() > limit) {
            throw ToolError("standard input: " +
                            (format == "unknown" ? std::string("data") : format + " data") +
                            " over the " + mib(limit) +
                            " limit for input held in memory (only WAV, AIFF and AU are read as a "
                            "stream); give the file by name, redirect it (< FILE) or raise "
                            "--stdin-limit");
        }
        if (static_cast<std::size_t>(n) < kChunk) {
            break;
        }
    }
}

StdinAudio::~StdinAudio() {
    if (kind_ == Kind::stream) {
        close(fd_);
    }
}

SNDFILE* StdinAudio::open(SF_INFO& info) {
    if (kind_ == Kind::memory) {
        static SF_VIRTUAL_IO io{MemoryIo::length, MemoryIo::seek, MemoryIo::read, MemoryIo::write,
                                MemoryIo::tell};
        return sf_open_virtual(&io, SFM_READ, &info, this);
    }
    if (raw_format_ != 0) {
        info.format = raw_format_;
        info.samplerate = raw_rate_;
        info.channels = raw_channels_;
    }
    return sf_open_fd(fd_, SFM_READ, &info, SF_FALSE);
}

std::string StdinAudio::note(long long frames) const {
    const std::string read = ", read to the end of input: " + std::to_string(frames) +
                             (frames == 1 ? " frame" : " frames");
    const auto ending = ending_ ? static_cast<Ending>(ending_->load()) : Ending::none;
    if (ending == Ending::placeholder) {
        return au_ ? "standard input: AU stream with the data size 0xFFFFFFFF (unknown)" + read
                   : "standard input: WAV stream with the placeholder data size 0xFFFFFFFF" + read;
    }
    if (ending == Ending::past_size) {
        return "standard input: WAV stream longer than its header's data size (" +
               std::to_string(data_size_) + " bytes)" + read;
    }
    if (kind_ == Kind::raw_stream && raw_format_ == 0) {
        return "standard input: headerless PCM" + read;
    }
    return "";
}

void StdinAudio::check() const {
    const int error = feed_error_ ? feed_error_->load() : 0;
    if (error != 0) {
        throw ToolError(std::string("standard input: read error (") + std::strerror(error) + ")");
    }
}

}  // namespace zt
