// audio_session.h - what every command that analyses a sound file sets up:
// the file, its framing (size, hop, window), the filter table, the board
// sized and loaded for it, the frame reader and the progress line.
#ifndef ZADADOR_TOOLS_AUDIO_SESSION_H
#define ZADADOR_TOOLS_AUDIO_SESSION_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_analysis.h"
#include "audio_input.h"
#include "board.h"
#include "commands.h"
#include "output.h"
#include "pipeline.h"
#include "spectral.h"

namespace zt {

struct Framing {
    int n = 0;
    std::size_t hop = 0;
    WindowKind window = WindowKind::hann;
    std::vector<float> table;  // empty for rect
};

// The framing the options give; hop 0 becomes size / default_hop_divisor,
// or for kLevelHop size / level_hop_divisor(window), the hop at which the
// frames' levels are the mean square of the samples. Throws UsageError.
inline constexpr int kLevelHop = 0;
inline constexpr const char* kLevelHopHelp =
    "N/4 for hann and hamming, N/8 for blackman, N/2 for rect";
Framing framing(const FrameOptions& options, int default_hop_divisor);

// "12 frames of 1024, hop 512, hann window"
std::string describe(const Framing& f, long long frames);

// How power spectra are shown: dbfs, dB relative to the power a full-scale
// sine gives at a bin centre (window and N taken out, so a tone at a bin
// centre reads its level); dbfs_hz ("dbfs-hz"), the one-sided power
// spectral density in dB relative to a full-scale sine's power (1/2) per
// Hz, the bin's power divided by the window's equivalent noise bandwidth
// (so noise reads the same whatever N and the window); db, 10*log10 of the
// board's own power values (which move with N, the window and --mode);
// power, those values themselves. "log" is taken for db.
enum class ScaleKind { dbfs, dbfs_hz, db, power };
struct PowerScale {
    ScaleKind kind = ScaleKind::dbfs;
    // The board power that reads 0: a full-scale sine's at a bin centre
    // (dbfs), a full-scale sine's power spread over 1 Hz of density
    // (dbfs_hz); 1 otherwise.
    double full_scale = 1.0;
    double full_scale_db = 0.0;  // the same in dB, worked out once for every value scaled

    // Throws UsageError for an unknown name.
    static ScaleKind parse(const std::string& name);
    double from_power(double power) const;
    double from_db(double board_db) const;  // from the board's 10*log10 of power
    // from_db of count values, each rounded to float: the same values, the
    // scale chosen once for the row.
    void from_db(const float* board_db, float* out, std::size_t count) const;
    bool logarithmic() const { return kind != ScaleKind::power; }
    std::string column() const;                 // CSV column name
    std::string label() const;                  // axis label
    std::string with_unit(double value) const;  // "-3.01 dBFS", "-60.80 dBFS/Hz"
};

// The frames of every output, in blocks of many frames reused from one to
// the next: read and decoded ahead on a thread of their own for a file; on
// the caller's thread for standard input (whose reading may wait for ever,
// so that an error on the board still ends the program at once). The
// reader's first_index() and short_length() are known once the first frame
// is given, its other counts once next() has said there is none.
class FrameFeed {
  public:
    FrameFeed(FrameReader& reader, std::size_t outputs, std::size_t n, bool ahead);

    // The next frame: outputs x n samples, output c from c*n on, valid until
    // the next call; null when there is none. Throws what the reading threw,
    // after the frames read before it.
    const float* next();

  private:
    struct Block {
        std::vector<float> samples;
        std::size_t frames = 0;
    };
    // Up to block_frames_ frames into block; false once the reader has none.
    bool fill(Block& block);

    FrameReader& reader_;
    std::size_t width_, block_frames_;
    std::vector<std::vector<float>> frames_;  // the reader's frame, on the reading thread
    bool reader_done_ = false;                // on the reading thread
    BoundedQueue<Block> full_, free_;
    std::optional<Block> current_;
    std::size_t index_ = 0;
    bool ended_ = false;
    std::unique_ptr<Worker> worker_;  // last: stopped and joined first
};

// The mean spectrum of each channel a session analyses: of the board's
// power spectra (as mean_power) or of |X[k]|^2 of its transforms (as
// mean_rfft_power).
enum class MeanOf { power, rfft_power };

class AudioSession {
  public:
    // with_filter: the command takes --filter. Throws ToolError / UsageError
    // / BoardError.
    AudioSession(const CommonOptions& common, const FrameOptions& options, int default_hop_divisor,
                 bool with_filter, const std::string& label);

    // The frames of the file, in order, for the analysis functions; a file
    // of one output only (see outputs()).
    NextFrame frames();
    // The frames of every output (see FrameFeed), read ahead unless the
    // input is standard input.
    std::unique_ptr<FrameFeed> frame_feed();
    // The mean spectrum of every output, its frames read once and given to
    // the board channel by channel.
    std::vector<MeanSpectrum> means(MeanOf mean);

    double rate() const { return input.rate(); }
    double bin_hz() const { return input.rate() / framing.n; }
    bool filtered() const { return !filter.empty(); }
    // Channels analysed, each reported on its own when more than one.
    int outputs() const { return input.outputs(); }
    bool several() const { return input.outputs() > 1; }
    // The frames' first sample time: start of the first frame, in seconds.
    double first_frame_s() const;

    // After the frames are read: ends the progress line; throws ToolError
    // when the file held no sample, the interval no frame, or the signal
    // fewer than a quarter frame; warns on stderr when it is shorter than
    // one frame (the level is then an estimate); says on stderr how many
    // samples were read as 0 and how a stream without a length was read.
    void check_length();

    // The weight each sample of the frames had: the window, zero where a
    // signal shorter than a frame was padded; its sum and its sum of squares.
    std::vector<double> window() const;
    double window_sum() const;
    double window_energy() const;

    // The main lobe's half-width in bins, wider for a short signal.
    int lobe_bins() const;

    // The scale kind with the full-scale power of these frames: for dbfs
    // (sum w / 2)^2, for dbfs_hz rate * sum w^2 / 4 (a density of 1/2 per Hz
    // over the equivalent noise bandwidth rate * sum w^2 / (sum w)^2), both
    // divided by n^2 in mode 2.
    PowerScale scale(ScaleKind kind) const;

    const Framing framing;
    const Interval interval;
    AudioInput input;
    const std::vector<float> filter;  // empty: none
    Board board;
    FrameReader reader;
    Progress progress;
    FrameSpectra spectra;  // the board's spectra of this session's frames

  private:
    bool read_ahead_;
    void check_interval() const;
    void report_input() const;
};

// The AudioInput options of the frame options; throws UsageError.
AudioOptions audio_options(const FrameOptions& options);
// The interval of --start and --duration; throws UsageError.
Interval interval_of(const FrameOptions& options);

}  // namespace zt

#endif
