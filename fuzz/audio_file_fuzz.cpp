// Sound files from arbitrary bytes, read the way the program reads them
// (libsndfile behind AudioInput, framed by FrameReader): refused with a
// ToolError, or read to their end with finite-or-not samples and a frame
// count that agrees with the announced length. The first byte picks the
// channels (each on its own, the mix, or channel 1), whether non-finite
// samples are zeroed, and the frame size; the rest is the file.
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
    zt::AudioOptions options;
    options.channels.kind = data[0] % 3 == 0   ? zt::ChannelChoice::Kind::each
                            : data[0] % 3 == 1 ? zt::ChannelChoice::Kind::mix
                                               : zt::ChannelChoice::Kind::one;
    options.channels.channel = 1;
    options.zero_non_finite = (data[0] & 0x80) != 0;
    const std::size_t n = std::size_t{16} << (data[0] / 3 % 4);
    const auto& path = file.hold(data + 1, size - 1);
    try {
        zt::AudioInput input(path, options);
        if (input.rate() <= 0.0 || input.channels() < 1 || input.outputs() < 1) {
            std::abort();  // accepted files have a rate and channels
        }
        zt::FrameReader frames(input, n, n / 2);
        std::vector<std::vector<float>> frame;
        while (frames.next(frame)) {
            if (frame.size() != static_cast<std::size_t>(input.outputs())) {
                std::abort();
            }
            for (const auto& f : frame) {
                if (f.size() != n) {
                    std::abort();
                }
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
