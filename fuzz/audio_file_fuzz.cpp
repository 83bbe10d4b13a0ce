// Sound files from arbitrary bytes, read the way the program reads them
// (libsndfile behind AudioInput, framed by FrameReader): refused with a
// ToolError, or read to their end with finite-or-not samples and a frame
// count that agrees with the announced length. The first byte picks the
// channel (0: the mix, else 1 or 2) and the frame size; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio_input.h"
#include "errors.h"
#include "memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static fuzz::MemoryFile file;
    const int channel = data[0] % 3;
    const std::size_t n = std::size_t{16} << (data[0] / 3 % 4);
    const auto& path = file.hold(data + 1, size - 1);
    try {
        zt::AudioInput input(path, channel);
        if (input.rate() <= 0.0 || input.channels() < 1) {
            std::abort();  // accepted files have a rate and channels
        }
        zt::FrameReader frames(input, n, n / 2);
        std::vector<float> frame;
        while (frames.next(frame)) {
            if (frame.size() != n) {
                std::abort();
            }
        }
        const long long expected = frames.expected();
        if (expected >= 0 && frames.frames_read() > expected) {
            std::abort();  // never more frames than the length gives
        }
    } catch (const zt::ToolError&) {
    }
    return 0;
}
