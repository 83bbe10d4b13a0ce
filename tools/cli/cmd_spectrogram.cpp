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

namespace zt {
namespace {

struct SpectrogramOptions {
    FrameOptions frames{"", 512, 0, "hann", "", 0};  // hop 0: size / 4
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
        file_ = std::fopen(staged.c_str(), "wb");
        if (file_ == nullptr) {
            throw ToolError(name_ + ": cannot write (" + std::strerror(errno) + ")");
        }
    }
    ~TextOutput() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    TextOutput(const TextOutput&) = delete;
    TextOutput& operator=(const TextOutput&) = delete;

    void write(const std::string& text) {
        if (error_ == 0 && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
            error_ = errno != 0 ? errno : EIO;
        }
    }
    void finish() {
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

void check_options(const SpectrogramOptions& o) {
    if (!(o.range_db > 0.0 && o.range_db <= 400.0)) {
        throw UsageError("--range must be from 0 to 400 dB");
    }
    if (o.no_png && o.csv.empty() && o.npy.empty()) {
        throw UsageError("--no-png without --csv or --npy leaves nothing to write");
    }
}

// The time of frame's centre in seconds (of the signal, for one shorter
// than a frame).
double frame_centre(const AudioSession& s, long long frame) {
    const std::size_t short_length = s.reader.short_length();
    const double centre =
        short_length > 0
            ? static_cast<double>(short_length) / 2
            : static_cast<double>(frame) * static_cast<double>(s.framing.hop) + s.framing.n / 2.0;
    return centre / s.rate();
}

// Where the frames read lie in time: the signal's length is the file's, or
// for a stream of unknown length the end of its last frame.
FrameTimes frame_times(const AudioSession& s, long long frames, long long group) {
    FrameTimes t;
    t.rate = s.rate();
    t.n = s.framing.n;
    t.hop = static_cast<double>(s.framing.hop);
    t.frames = frames;
    t.group = group;
    t.short_signal = s.reader.short_length() > 0;
    if (t.short_signal) {
        t.samples = static_cast<double>(s.reader.short_length());
    } else if (s.input.length() >= 0) {
        t.samples = static_cast<double>(s.input.length());
    } else {
        t.samples = static_cast<double>(std::max<long long>(frames, 1) - 1) * t.hop + t.n;
    }
    return t;
}

// The image of the columns, in the scale's colours, written to png.
HeatMap write_image(OutputFiles& out, const std::string& png, const SpectrogramOptions& o,
                    const AudioSession& s, SpectrogramColumns& columns, const PowerScale& scale,
                    long long frames) {
    HeatMap map = spectrogram_map(
        columns.finish(), frame_times(s, frames, columns.group()), o.range_db,
        "Spectrogram of " + file_name(o.frames.input) + " (" + describe(s.framing, frames) + ")",
        scale.label());
    if (!scale.logarithmic()) {
        map.v_lo = 0.0;
        float top = 0.0f;
        for (float v : map.values) {
            top = std::max(top, v);
        }
        map.v_hi = top > 0.0f ? top : 1.0;
    }
    const std::vector<HeatMap> maps{map};
    out.write(png, [&](const std::string& t) {
        save_figure(t, o.width, o.height, [&](cairo_t* cr) {
            draw_spectrograms(
                cr, {0, 0, static_cast<double>(o.width), static_cast<double>(o.height)}, maps);
        });
    });
    return map;
}

void report_image(std::ostream& status, const std::string& png, const AudioSession& s,
                  const HeatMap& map, const PowerScale& scale, long long frames) {
    float top = -1e30f;
    for (float v : map.values) {
        top = std::max(top, v);
    }
    const std::string top_text = scale.with_unit(top);
    status << "wrote " << output_name(png) << " (" << describe(s.framing, frames) << ", "
           << map.cols << " columns, " << s.framing.n / 2 + 1 << " bins; top " << top_text << ")\n";
}

// The data outputs: every frame's levels as they come, as CSV and .npy.
class DataOutputs {
  public:
    DataOutputs(OutputFiles& out, const SpectrogramOptions& o, int bins) : o_(o), bins_(bins) {
        if (!o.csv.empty()) {
            csv_ = std::make_unique<TextOutput>(out.stage(o.csv), output_name(o.csv));
        }
        if (!o.npy.empty()) {
            npy_ = std::make_unique<NpyWriter>(out.stage(o.npy), static_cast<std::size_t>(bins),
                                               output_name(o.npy));
        }
    }

    // The CSV's header, once the scale is known.
    void start(const PowerScale& scale) {
        if (csv_) {
            csv_->write("time_s,frequency_hz," + scale.column() + "\n");
        }
    }

    void add(const AudioSession& s, long long frame, const std::vector<float>& levels) {
        if (csv_) {
            const std::string time = fmt("%.6f", frame_centre(s, frame)) + ",";
            lines_.clear();
            for (int k = 0; k < bins_; ++k) {
                lines_ += time + fmt("%.6g", k * s.rate() / s.framing.n) + "," +
                          fmt("%.9g", levels[static_cast<std::size_t>(k)]) + "\n";
            }
            csv_->write(lines_);
        }
        if (npy_) {
            npy_->row(levels.data());
        }
    }

    void finish() {
        if (csv_) {
            csv_->finish();
        }
        if (npy_) {
            npy_->finish();
        }
    }

    void report(std::ostream& status, long long frames, const PowerScale& scale) const {
        if (csv_) {
            status << "wrote " << output_name(o_.csv) << " (" << frames << " frames x " << bins_
                   << " bins: time_s, frequency_hz, " << scale.column() << ")\n";
        }
        if (npy_) {
            status << "wrote " << output_name(o_.npy) << " (float32 " << frames << " x " << bins_
                   << ", " << scale.column() << ")\n";
        }
    }

  private:
    const SpectrogramOptions& o_;
    int bins_;
    std::unique_ptr<TextOutput> csv_;
    std::unique_ptr<NpyWriter> npy_;
    std::string lines_;
};

int run_spectrogram(const CommonOptions& common, const SpectrogramOptions& o) {
    check_options(o);
    const ScaleKind kind = PowerScale::parse(o.scale);
    const std::string png =
        o.png.empty() ? derived_name(o.frames.input, "-spectrogram.png") : o.png;
    one_standard_output({{"--png", o.no_png ? "" : png}, {"--csv", o.csv}, {"--npy", o.npy}});
    AudioSession s(common, o.frames, 4, true, "zadador: spectrogram");
    const int bins = s.framing.n / 2 + 1;

    // The data outputs take every frame as it comes; the image takes
    // columns of frames.
    OutputFiles out;
    DataOutputs data(out, o, bins);
    SpectrogramColumns columns(bins, s.reader.expected(),
                               o.max_columns > 0 ? o.max_columns : spectrogram_plot_width(o.width));
    std::optional<PowerScale> scale;
    std::vector<float> levels(static_cast<std::size_t>(bins));
    long long frames = 0;
    const NextFrame next = s.frames();
    while (true) {
        const auto rows = log_power_frames(s.board, next, nullptr, 1);
        if (rows.empty()) {
            break;
        }
        if (!scale) {
            // After the first frame: a signal shorter than a frame is known.
            scale = s.scale(kind);
            data.start(*scale);
        }
        for (int k = 0; k < bins; ++k) {
            levels[static_cast<std::size_t>(k)] = static_cast<float>(scale->from_db(rows[0][k]));
        }
        columns.add(levels);
        data.add(s, frames, levels);
        ++frames;
        s.progress.update(frames);
    }
    s.progress.finish();
    s.check_length();
    data.finish();
    HeatMap map;
    if (!o.no_png) {
        map = write_image(out, png, o, s, columns, *scale, frames);
    }
    out.commit();
    // With an output on standard output, these lines go to standard error.
    std::ostream& status = out.status();
    if (!o.no_png) {
        report_image(status, png, s, map, *scale, frames);
    }
    data.report(status, frames, *scale);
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
                   "Every frame's levels as CSV (time_s, frequency_hz, level named by --scale), - "
                   "for standard output");
    app.add_option("--npy", o->npy,
                   "Every frame's levels as a NumPy .npy file: float32, shape (frames, N/2+1), - "
                   "for standard output");
    add_board_options(app, common);
    return [&common, o] { return run_spectrogram(common, *o); };
}

}  // namespace zt
