// The spectrogram subcommand: the power spectrum of each frame of a sound
// file, as an image.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

#include "audio_session.h"
#include "commands.h"
#include "errors.h"
#include "figures.h"
#include "npy_writer.h"
#include "output.h"
#include "output_files.h"
#include "pipeline.h"

namespace zt {
namespace {

FrameOptions default_frames() {
    FrameOptions f;
    f.size = 512;
    return f;
}

struct SpectrogramOptions {
    FrameOptions frames = default_frames();  // N 512, hop 0: size / 4
    std::string scale = "dbfs";
    double range_db = 90.0;
    int max_columns = 0;  // 0: the plot's width in pixels
    int width = kSpectrogramWidth, height = kSpectrogramHeight;
    std::string png;       // empty: derived from the input's name; "-": standard output
    std::string csv, npy;  // empty: none
    bool no_png = false;
};

// A text output written line by line into its staged file.
class TextOutput {
  public:
    TextOutput(const std::string& staged, std::string name) : name_(std::move(name)) {
        // Binary mode keeps each newline a single byte on every platform.
        file_ = std::fopen(staged.c_str(), "wb");
        if (file_ == nullptr) {
            throw ToolError(name_ + ": cannot write (" + std::strerror(errno) + ")");
        }
    }
    // Closes the file only if finish has not done so, as when an exception unwinds the run. Errors
    // are not reported here, since a destructor must not throw.
    ~TextOutput() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    TextOutput(const TextOutput&) = delete;
    TextOutput& operator=(const TextOutput&) = delete;

    void write(const std::string& text) {
        // The first failure is remembered and later writes do nothing, so the caller can write
        // without checking and learns of the error from finish. EIO stands in when errno holds no
        // reason.
        if (error_ == 0 && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
            error_ = errno != 0 ? errno : EIO;
        }
    }
    void finish() {
        // Closing flushes what is still buffered, so a full disk may show up only here. The
        // pointer is cleared before any throw, or the destructor would close the file a second
        // time.
        const int closed = std::fclose(file_);
        file_ = nullptr;
        if (closed != 0 && error_ == 0) {
            error_ = errno;
        }
        if (error_ != 0) {
            throw ToolError(name_ + ": cannot write (" + std::strerror(error_) + ")");
        }
    }

  private:
    std::FILE* file_ = nullptr;
    std::string name_;
    int error_ = 0;
};

// Rows of several channels as one .npy array of shape (channels, frames,
// bins): each channel's rows wait in an unnamed temporary file and are
// written channel after channel at the end.
class NpyChannels {
  public:
    NpyChannels(std::string staged, int channels, std::size_t bins, std::string name)
        : staged_(std::move(staged)), bins_(bins), name_(std::move(name)) {
        for (int c = 0; c < channels; ++c) {
            std::FILE* f = std::tmpfile();
            if (f == nullptr) {
                throw ToolError(name_ + ": cannot make a temporary file (" + std::strerror(errno) +
                                ")");
            }
            parts_.emplace_back(f, &std::fclose);
        }
    }

    void row(std::size_t channel, const float* values) {
        if (std::fwrite(values, sizeof(float), bins_, parts_[channel].get()) != bins_) {
            fail();
        }
        rows_ += channel == 0 ? 1 : 0;
    }

    void finish() {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(staged_.c_str(), "wb"),
                                                            &std::fclose);
        if (!out) {
            fail();
        }
        const std::string h = NpyWriter::header(
            {static_cast<long long>(parts_.size()), rows_, static_cast<long long>(bins_)});
        bool ok = std::fwrite(h.data(), 1, h.size(), out.get()) == h.size();
        std::vector<char> buffer(1 << 20);
        for (auto& part : parts_) {
            ok = ok && std::fflush(part.get()) == 0 && std::fseek(part.get(), 0, SEEK_SET) == 0;
            std::size_t got = 0;
            while (ok && (got = std::fread(buffer.data(), 1, buffer.size(), part.get())) > 0) {
                ok = std::fwrite(buffer.data(), 1, got, out.get()) == got;
            }
            ok = ok && std::ferror(part.get()) == 0;
        }
        if (!ok || std::fclose(out.release()) != 0) {
            fail();
        }
    }

  private:
    [[noreturn]] void fail() const {
        throw ToolError(name_ + ": cannot write (" + std::strerror(errno != 0 ? errno : EIO) + ")");
    }

    std::string staged_;
    std::size_t bins_;
    std::string name_;
    long long rows_ = 0;
    std::vector<std::unique_ptr<std::FILE, int (*)(std::FILE*)>> parts_;
};

// The data outputs, each channel's frames as they come.
struct DataOutputs {
    std::unique_ptr<TextOutput> csv;
    std::unique_ptr<NpyWriter> npy;            // one channel
    std::unique_ptr<NpyChannels> npy_stacked;  // several

    void header(const AudioSession& s, const PowerScale& scale) {
        if (csv) {
            csv->write(std::string(s.several() ? "channel," : "") + "time_s,frequency_hz," +
                       scale.column() + "\n");
        }
    }

    // One frame's levels of output c (bins of them), its centre at centre_s
    // seconds.
    void add(const AudioSession& s, std::size_t c, double centre_s, const float* levels,
             std::size_t bins) {
        if (csv) {
            const std::string channel =
                s.several() ? std::to_string(s.input.channel_number(static_cast<int>(c))) + ","
                            : "";
            const std::string time = channel + fmt("%.6f", centre_s) + ",";
            std::string lines;
            for (std::size_t k = 0; k < bins; ++k) {
                lines += time + fmt("%.6g", static_cast<double>(k) * s.bin_hz()) + "," +
                         fmt("%.9g", levels[k]) + "\n";
            }
            csv->write(lines);
        }
        if (npy) {
            npy->row(levels);
        }
        if (npy_stacked) {
            npy_stacked->row(c, levels);
        }
    }

    void finish() {
        if (csv) {
            csv->finish();
        }
        if (npy) {
            npy->finish();
        }
        if (npy_stacked) {
            npy_stacked->finish();
        }
    }
};

DataOutputs open_data_outputs(const SpectrogramOptions& o, const AudioSession& s,
                              OutputFiles& out) {
    DataOutputs d;
    const auto bins = static_cast<std::size_t>(s.framing.n / 2 + 1);
    if (!o.csv.empty()) {
        d.csv = std::make_unique<TextOutput>(out.stage(o.csv), output_name(o.csv));
    }
    if (!o.npy.empty() && s.several()) {
        d.npy_stacked =
            std::make_unique<NpyChannels>(out.stage(o.npy), s.outputs(), bins, output_name(o.npy));
    } else if (!o.npy.empty()) {
        d.npy = std::make_unique<NpyWriter>(out.stage(o.npy), bins, output_name(o.npy));
    }
    return d;
}

// Levels on their way to the outputs: rows of bins, output after output
// for each frame, and the time of each frame's centre.
struct LevelBlock {
    std::vector<float> levels;
    std::vector<double> centre_s;
    std::size_t frames = 0;
};
constexpr std::size_t kLevelBlocks = 4;
constexpr std::size_t kLevelBlockValues = std::size_t{1} << 16;

// The image's columns and the data outputs, fed on a thread of their own
// from blocks of levels that come back to be filled again.
class LevelWriter {
  public:
    LevelWriter(const AudioSession& s, std::vector<SpectrogramColumns>& columns, DataOutputs& data)
        : s_(s),
          columns_(columns),
          data_(data),
          outputs_(static_cast<std::size_t>(s.outputs())),
          bins_(static_cast<std::size_t>(s.framing.n / 2 + 1)),
          block_frames_(std::max<std::size_t>(1, kLevelBlockValues / (outputs_ * bins_))),
          full_(kLevelBlocks),
          free_(kLevelBlocks) {
        for (std::size_t i = 0; i < kLevelBlocks; ++i) {
            LevelBlock b;
            b.levels.resize(block_frames_ * outputs_ * bins_);
            b.centre_s.resize(block_frames_);
            free_.push(std::move(b));
        }
    }

    // Room for the levels of one more frame's outputs, bins_ floats each.
    float* frame(double centre_s) {
        if (!block_) {
            block_ = free_.pop();
            if (!block_) {
                failed();
            }
        }
        block_->centre_s[block_->frames] = centre_s;
        return block_->levels.data() + block_->frames++ * outputs_ * bins_;
    }
    // After the levels of the frame are in place.
    void done() {
        if (block_->frames == block_frames_) {
            hand_over();
        }
    }

    // Writes what is left; throws what the writing threw.
    void finish() {
        if (!worker_) {
            return;
        }
        hand_over();
        full_.close();
        worker_->finish();
    }

    // Starts the writing thread: once the outputs' headers are written.
    void start() {
        worker_ = std::make_unique<Worker>([this] { write(); },
                                           [this] {
                                               full_.close();
                                               free_.close();
                                           });
    }

  private:
    void hand_over() {
        if (block_ && block_->frames > 0 && !full_.push(std::move(*block_))) {
            failed();
        }
        block_.reset();
    }
    // The writing thread stopped early: it threw.
    [[noreturn]] void failed() {
        worker_->finish();
        throw ToolError("the outputs' writing stopped");
    }

    void write() {
        std::vector<float> row(bins_);
        while (std::optional<LevelBlock> b = full_.pop()) {
            for (std::size_t j = 0; j < b->frames; ++j) {
                for (std::size_t c = 0; c < outputs_; ++c) {
                    const float* levels = b->levels.data() + (j * outputs_ + c) * bins_;
                    std::copy_n(levels, bins_, row.begin());
                    columns_[c].add(row);
                    data_.add(s_, c, b->centre_s[j], levels, bins_);
                }
            }
            b->frames = 0;
            if (!free_.push(std::move(*b))) {
                return;
            }
        }
    }

    const AudioSession& s_;
    std::vector<SpectrogramColumns>& columns_;
    DataOutputs& data_;
    std::size_t outputs_, bins_, block_frames_;
    BoundedQueue<LevelBlock> full_, free_;
    std::optional<LevelBlock> block_;
    std::unique_ptr<Worker> worker_;  // last: stopped and joined first
};

// Every frame of every channel through the board into the image's columns
// and the data outputs; the number of frames. The frames are read, and the
// levels written, on threads of their own.
long long spectrogram_frames(AudioSession& s, ScaleKind kind,
                             std::vector<SpectrogramColumns>& columns, DataOutputs& data,
                             std::optional<PowerScale>& scale) {
    const auto bins = static_cast<std::size_t>(s.framing.n / 2 + 1);
    const auto n = static_cast<std::size_t>(s.framing.n);
    const auto outputs = static_cast<std::size_t>(s.outputs());
    LevelWriter writer(s, columns, data);
    const std::unique_ptr<FrameFeed> feed = s.frame_feed();
    long long count = 0;
    while (const float* frame = feed->next()) {
        if (!scale) {
            // After the first frame: a signal shorter than a frame is known.
            scale = s.scale(kind);
            data.header(s, *scale);
            writer.start();
        }
        // The time of the frame's centre (of the signal, for one shorter
        // than a frame).
        const std::size_t short_length = s.reader.short_length();
        const double centre = short_length > 0
                                  ? static_cast<double>(short_length) / 2
                                  : static_cast<double>(s.reader.first_index() + count) *
                                            static_cast<double>(s.framing.hop) +
                                        static_cast<double>(s.framing.n / 2);
        float* levels = writer.frame(centre / s.rate());
        for (std::size_t c = 0; c < outputs; ++c) {
            scale->from_db(s.spectra.log_power(frame + c * n), levels + c * bins, bins);
        }
        writer.done();
        s.progress.update(++count);
    }
    writer.finish();
    return count;
}

// Where the frames read lie in time: frame j of the reader is frame
// first_index() + j of the file; the axis spans the file (or the interval
// asked for), and for a stream of unknown length ends with its last frame.
FrameTimes frame_times(const AudioSession& s, long long frames, long long group) {
    FrameTimes t;
    t.rate = s.rate();
    t.n = s.framing.n;
    t.hop = static_cast<double>(s.framing.hop);
    t.first = s.reader.first_index();
    t.frames = frames;
    t.group = group;
    t.short_signal = s.reader.short_length() > 0;
    if (t.short_signal) {
        t.samples = static_cast<double>(s.reader.short_length());
    } else if (s.input.length() >= 0) {
        t.samples = static_cast<double>(s.input.length());
    } else {
        t.samples = static_cast<double>(t.first + std::max<long long>(frames, 1) - 1) * t.hop + t.n;
    }
    if (!t.short_signal && (s.interval.start_s > 0.0 || s.interval.duration_s)) {
        t.axis_lo = std::min(s.interval.start_s, t.samples / t.rate);
        t.axis_hi = s.interval.duration_s
                        ? std::min(s.interval.start_s + *s.interval.duration_s, t.samples / t.rate)
                        : t.samples / t.rate;
    }
    return t;
}

// One map per channel, stacked top to bottom on one colour scale.
std::vector<HeatMap> spectrogram_maps(const SpectrogramOptions& o, const AudioSession& s,
                                      std::vector<SpectrogramColumns>& columns,
                                      const PowerScale& scale, long long frames) {
    std::vector<HeatMap> maps;
    double top = -1e300;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const std::string channel =
            s.several()
                ? "channel " + std::to_string(s.input.channel_number(static_cast<int>(c))) + ", "
            : s.input.channel_text().empty() ? ""
                                             : s.input.channel_text() + ", ";
        HeatMap map = spectrogram_map(columns[c].finish(),
                                      frame_times(s, frames, columns[c].group()), o.range_db,
                                      "Spectrogram of " + file_name(o.frames.input) + " (" +
                                          channel + describe(s.framing, frames) + ")",
                                      scale.label());
        if (!scale.logarithmic()) {
            map.v_lo = 0.0;
            float most = 0.0f;
            for (float v : map.values) {
                most = std::max(most, v);
            }
            map.v_hi = most > 0.0f ? most : 1.0;
        }
        top = std::max(top, map.v_hi);
        maps.push_back(std::move(map));
    }
    for (auto& map : maps) {
        map.v_lo += top - map.v_hi;
        map.v_hi = top;
    }
    return maps;
}

std::string top_level(const std::vector<HeatMap>& maps, const PowerScale& scale) {
    float top = -1e30f;
    for (const auto& map : maps) {
        for (float v : map.values) {
            top = std::max(top, v);
        }
    }
    return scale.with_unit(top);
}

// The stacked maps as one figure: the image's height is --height for each
// channel.
void write_image(OutputFiles& out, const std::string& png, const SpectrogramOptions& o,
                 const std::vector<HeatMap>& maps) {
    const int height = o.height * static_cast<int>(maps.size());
    out.write(png, [&](const std::string& t) {
        save_figure(t, o.width, height, [&](cairo_t* cr) {
            draw_spectrograms(cr, {0, 0, static_cast<double>(o.width), static_cast<double>(height)},
                              maps);
        });
    });
}

void check_options(const SpectrogramOptions& o) {
    if (!(o.range_db > 0.0 && o.range_db <= 400.0)) {
        throw UsageError("--range must be from 0 to 400 dB");
    }
    if (o.no_png && o.csv.empty() && o.npy.empty()) {
        throw UsageError("--no-png without --csv or --npy leaves nothing to write");
    }
}

int run_spectrogram(const CommonOptions& common, const SpectrogramOptions& o) {
    check_options(o);
    const ScaleKind kind = PowerScale::parse(o.scale);
    const std::string png =
        o.png.empty() ? derived_name(o.frames.input, "-spectrogram.png") : o.png;
    check_outputs({o.frames.input},
                  {{"--png", o.no_png ? "" : png}, {"--csv", o.csv}, {"--npy", o.npy}});
    AudioSession s(common, o.frames, 4, true, "zadador: spectrogram");
    const int bins = s.framing.n / 2 + 1;

    // The data outputs take every frame as it comes; the image takes
    // columns of frames.
    OutputFiles out;
    DataOutputs data = open_data_outputs(o, s, out);
    std::vector<SpectrogramColumns> columns(
        static_cast<std::size_t>(s.outputs()),
        SpectrogramColumns(bins, s.reader.expected(),
                           o.max_columns > 0 ? o.max_columns : spectrogram_plot_width(o.width)));
    std::optional<PowerScale> scale;
    const long long frames = spectrogram_frames(s, kind, columns, data, scale);
    s.check_length();
    data.finish();

    std::vector<HeatMap> maps;
    if (!o.no_png) {
        maps = spectrogram_maps(o, s, columns, *scale, frames);
        write_image(out, png, o, maps);
    }
    out.commit();
    // With an output on standard output, these lines go to standard error.
    std::ostream& status = out.status();
    const std::string channels =
        s.input.channel_text().empty() ? "" : s.input.channel_text() + ", ";
    if (!o.no_png) {
        status << "wrote " << output_name(png) << " (" << channels << describe(s.framing, frames)
               << ", " << maps[0].cols << " columns, " << bins << " bins; top "
               << top_level(maps, *scale) << ")\n";
    }
    if (data.csv) {
        status << "wrote " << output_name(o.csv) << " (" << channels << frames << " frames x "
               << bins << " bins: " << (s.several() ? "channel, " : "") << "time_s, frequency_hz, "
               << scale->column() << ")\n";
    }
    if (!o.npy.empty()) {
        status << "wrote " << output_name(o.npy) << " (float32 "
               << (s.several() ? std::to_string(s.outputs()) + " x " : "") << frames << " x "
               << bins << ", " << scale->column() << ")\n";
    }
    return 0;
}

}  // namespace

CommandRun setup_spectrogram(CLI::App& app, CommonOptions& common) {
    auto o = std::make_shared<SpectrogramOptions>();
    app.add_option("input", o->frames.input, "Sound file; - reads standard input")->required();
    add_frame_options(app, o->frames, true, "N/4");
    app.add_option("--scale", o->scale,
                   "dbfs: dB relative to a full-scale sine; dbfs-hz: power spectral density, dBFS "
                   "per Hz; db (or log): 10 log10 of the board's power; power: the board's power, "
                   "on a linear colour scale")
        ->default_val(o->scale);
    app.add_option("--range", o->range_db, "Colour range below the top, in dB")->default_val(90);
    app.add_option("--columns", o->max_columns,
                   "Most image columns; more frames share a column, which shows their maximum "
                   "(default: the plot's width in pixels)")
        ->check(CLI::Range(1, 8192));
    app.add_option("--width", o->width, "Image width in pixels")
        ->default_val(o->width)
        ->check(CLI::Range(kMinFigureWidth, kMaxFigureWidth));
    app.add_option("--height", o->height, "Image height in pixels")
        ->default_val(o->height)
        ->check(CLI::Range(kMinFigureHeight, kMaxFigureHeight));
    app.add_option("--png", o->png,
                   "Image output, - for standard output (default: INPUT-spectrogram.png)");
    app.add_flag("--no-png", o->no_png, "Write no image");
    app.add_option("--csv", o->csv,
                   "Every frame's levels as CSV (time_s, frequency_hz, level named by --scale; "
                   "with several channels a leading channel column), - for standard output");
    app.add_option("--npy", o->npy,
                   "Every frame's levels as a NumPy .npy file: float32, shape (frames, N/2+1), "
                   "or (channels, frames, N/2+1) with several channels; - for standard output");
    add_board_options(app, common);
    return [&common, o] { return run_spectrogram(common, *o); };
}

}  // namespace zt
