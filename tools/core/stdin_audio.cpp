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

std::string mib(std::size_t bytes) {
    return std::to_string(bytes >> 20) + " MiB";
}

}  // namespace

// What the feeder thread owns: it copies the header bytes, then standard
// input, into the pipe libsndfile reads. It stops at the end of input, on a
// read error (recorded for check()), or when the reader has closed its end
// (EPIPE; the thread blocks SIGPIPE). It is detached, since it may sit in a
// read() of standard input after the program has no more use for it.
struct StdinAudio::Feed {
    int out = -1;
    std::vector<unsigned char> head;
    std::shared_ptr<std::atomic<int>> error;

    void run() {
        bool ok = write_full(out, head.data(), head.size());
        std::vector<unsigned char> buffer(1 << 16);
        while (ok) {
            const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                error->store(errno);
                break;
            }
            if (got == 0) {
                break;
            }
            ok = write_full(out, buffer.data(), static_cast<std::size_t>(got));
        }
        close(out);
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

StdinAudio::StdinAudio(std::size_t limit) {
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) != 0) {
        throw ToolError(std::string("standard input: cannot read (") + std::strerror(errno) + ")");
    }
    if (S_ISREG(st.st_mode)) {
        kind_ = Kind::file;
        fd_ = STDIN_FILENO;
        return;
    }
    if (isatty(STDIN_FILENO) == 1) {
        throw ToolError(
            "standard input is a terminal; pipe or redirect a sound file into it, as in "
            "'zadador spectrum - < in.wav'",
            kExitUsage);
    }
    std::vector<unsigned char> head(kHead);
    const long long got = read_full(STDIN_FILENO, head.data(), head.size());
    if (got < 0) {
        throw ToolError(std::string("standard input: cannot read (") + std::strerror(errno) + ")");
    }
    if (got == 0) {
        throw ToolError("standard input: no data");
    }
    head.resize(static_cast<std::size_t>(got));
    const std::string format = format_name(head.data(), head.size());

    if (streamable(format)) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) {
            throw ToolError(std::string("standard input: cannot make a pipe (") +
                            std::strerror(errno) + ")");
        }
        feed_error_ = std::make_shared<std::atomic<int>>(0);
        auto feed = std::make_shared<Feed>();
        feed->out = p[1];
        feed->head = std::move(head);
        feed->error = feed_error_;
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
        return;
    }

    // Held in memory: read until the end, or until past the limit.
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
    return sf_open_fd(fd_, SFM_READ, &info, SF_FALSE);
}

void StdinAudio::check() const {
    const int error = feed_error_ ? feed_error_->load() : 0;
    if (error != 0) {
        throw ToolError(std::string("standard input: read error (") + std::strerror(error) + ")");
    }
}

}  // namespace zt
