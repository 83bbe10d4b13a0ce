// A sound file on standard input from arbitrary bytes, through a pipe as the
// program gets it from another program: WAV, AIFF and AU are streamed
// through StdinAudio's feeder thread, other formats are held in memory up to
// the limit. The first byte picks the channels (each, the mix or channel 1),
// whether non-finite samples are zeroed, and
// the limit (the default, or 4 KiB so that inputs cross it); the rest is
// what arrives on standard input. Refused with a ToolError or read to its
// end; never a hang (the run's -timeout) or a crash.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "audio_input.h"
#include "errors.h"

namespace {

int count_threads() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        std::abort();
    }
    int n = 0;
    while (const dirent* entry = readdir(tasks)) {
        n += entry->d_name[0] != '.';
    }
    closedir(tasks);
    return n;
}

// Standard input becomes the read end of a pipe that a thread fills with
// bytes and then closes; on destruction standard input is /dev/null again,
// which ends a writer still blocked on a reader that stopped early (EPIPE),
// and the thread is joined.
class PipedStdin {
  public:
    PipedStdin(const std::uint8_t* data, std::size_t size) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0 || dup2(p[0], STDIN_FILENO) != STDIN_FILENO) {
            std::abort();
        }
        close(p[0]);
        writer_ = std::thread([fd = p[1], data, size] {
            std::size_t done = 0;
            while (done < size) {
                const ssize_t n = write(fd, data + done, size - done);
                if (n <= 0) {
                    break;  // the reader has gone
                }
                done += static_cast<std::size_t>(n);
            }
            close(fd);
        });
    }
    ~PipedStdin() {
        const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null < 0 || dup2(null, STDIN_FILENO) != STDIN_FILENO) {
            std::abort();
        }
        close(null);
        writer_.join();
    }
    PipedStdin(const PipedStdin&) = delete;
    PipedStdin& operator=(const PipedStdin&) = delete;

  private:
    std::thread writer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static const int threads = [] {
        signal(SIGPIPE, SIG_IGN);  // a write to a reader that has gone fails with EPIPE
        return count_threads();
    }();
    zt::AudioOptions options;
    options.channels.kind = data[0] % 3 == 0   ? zt::ChannelChoice::Kind::each
                            : data[0] % 3 == 1 ? zt::ChannelChoice::Kind::mix
                                               : zt::ChannelChoice::Kind::one;
    options.channels.channel = 1;
    options.zero_non_finite = (data[0] & 0x40) != 0;
    options.stdin_limit = data[0] & 0x80 ? std::size_t{4096} : zt::kDefaultStdinLimit;
    {
        PipedStdin in(data + 1, size - 1);
        try {
            zt::AudioInput input("-", options);
            std::vector<float> samples(4096 * static_cast<std::size_t>(input.outputs()));
            while (input.read(samples.data(), 4096) != 0) {
            }
        } catch (const zt::ToolError&) {
        }
    }
    // The feeder thread ends at the end of its input (standard input is
    // /dev/null by now); the next input's pipe must not reach it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (count_threads() > threads) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::abort();  // a feeder thread that never ends
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return 0;
}
