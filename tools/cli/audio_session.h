// audio_session.h - what every command that analyses a sound file sets up:
// the file, its framing (size, hop, window), the filter table, the board
// sized and loaded for it, the frame reader and the progress line.
#ifndef ZADADOR_TOOLS_AUDIO_SESSION_H
#define ZADADOR_TOOLS_AUDIO_SESSION_H

#include <string>
#include <vector>

#include "analysis.h"
#include "audio_input.h"
#include "board.h"
#include "commands.h"
#include "output.h"
#include "spectral.h"

namespace zt {

struct Framing {
    int n = 0;
    std::size_t hop = 0;
    WindowKind window = WindowKind::hann;
    std::vector<float> table;  // empty for rect

    // Sum of w[n]^2 over the frame (n for rect).
    double energy() const;
};

// The framing the options give; hop 0 becomes size / default_hop_divisor.
// Throws UsageError.
Framing framing(const FrameOptions& options, int default_hop_divisor);

// "12 frames of 1024, hop 512, hann window"
std::string describe(const Framing& f, long long frames);

class AudioSession {
  public:
    // with_filter: the command takes --filter. Throws ToolError / UsageError
    // / BoardError.
    AudioSession(const CommonOptions& common, const FrameOptions& options, int default_hop_divisor,
                 bool with_filter, const std::string& label);

    // The frames of the file, in order, for the analysis functions.
    NextFrame frames();
    double rate() const { return input.rate(); }
    double bin_hz() const { return input.rate() / framing.n; }
    bool filtered() const { return !filter.empty(); }

    const Framing framing;
    AudioInput input;
    const std::vector<float> filter;  // empty: none
    Board board;
    FrameReader reader;
    Progress progress;
};

}  // namespace zt

#endif
