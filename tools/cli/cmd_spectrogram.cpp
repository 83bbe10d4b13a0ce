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
    int max_columns = 2000;
    std::string png;       // empty: derived from the input's name; "-": standard output
    std::string csv, npy;  // empty: none
    bool no_png = false;
};

// The image's columns, each the maximum of group neighbouring frames. With
// the number of frames known, group is ceil(frames / max_columns) from the
// start; for a stream of unknown length it starts at 1 and doubles, with
// neighbouring columns merged, whenever the columns pass max_columns.
class Columns {
  public:
    Columns(int bins, long long expected, int max_columns)
        : max_(static_cast<std::size_t>(std::max(1, max_columns))), fixed_(expected >= 0) {
        if (fixed_) {
            group_ = std::max<long long>(1, (expected + max_columns - 1) / max_columns);
        }
        current_.assign(static_cast<std::size_t>(bins), kFloor);
    }

    void add(const std::vector<float>& row) {
        for (std::size_t k = 0; k < current_.size(); ++k) {
            current_[k] = std::max(current_[k], row[k]);
        }
        if (++in_current_ < group_) {
            return;
        }
        columns_.push_back(current_);
        std::fill(current_.begin(), current_.end(), kFloor);
        in_current_ = 0;
        if (!fixed_ && columns_.size() > max_) {
            merge();
        }
    }

    // The columns, the last one possibly of fewer frames.
    std::vector<std::vector<float>> finish() {
        if (in_current_ > 0) {
            columns_.push_back(current_);
            in_current_ = 0;
        }
        return std::move(columns_);
    }

    long long group() const { return group_; }

  private:
    static constexpr float kFloor = -1e30f;

    void merge() {
        std::vector<std::vector<float>> merged;
        for (std::size_t c = 0; c + 1 < columns_.size(); c += 2) {
            merged.push_back(columns_[c]);
            for (std::size_t k = 0; k < current_.size(); ++k) {
                merged.back()[k] = std::max(merged.back()[k], columns_[c + 1][k]);
            }
        }
        if (columns_.size() % 2 == 1) {
            // Half of a column of the doubled group: it goes on filling.
            current_ = columns_.back();
            in_current_ = group_;
        }
        columns_ = std::move(merged);
        group_ *= 2;
    }

    std::size_t max_;
    bool fixed_;
    long long group_ = 1;
    long long in_current_ = 0;
    std::vector<float> current_;
    std::vector<std::vector<float>> columns_;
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

int run_spectrogram(const CommonOptions& common, const SpectrogramOptions& o) {
    if (!(o.range_db > 0.0 && o.range_db <= 400.0)) {
        throw UsageError("--range must be from 0 to 400 dB");
    }
    if (o.no_png && o.csv.empty() && o.npy.empty()) {
        throw UsageError("--no-png without --csv or --npy leaves nothing to write");
    }
    const ScaleKind kind = PowerScale::parse(o.scale);
    const std::string png =
        o.png.empty() ? derived_name(o.frames.input, "-spectrogram.png") : o.png;
    check_outputs({o.frames.input},
                  {{"--png", o.no_png ? "" : png}, {"--csv", o.csv}, {"--npy", o.npy}});
    AudioSession s(common, o.frames, 4, true, "zadador: spectrogram");
    const int bins = s.framing.n / 2 + 1;
    const double rate = s.rate();
    const auto n = static_cast<std::size_t>(s.framing.n);

    // The data outputs take every frame as it comes; the image takes
    // columns of frames.
    OutputFiles out;
    std::unique_ptr<TextOutput> csv;
    std::unique_ptr<NpyWriter> npy;
    if (!o.csv.empty()) {
        csv = std::make_unique<TextOutput>(out.stage(o.csv), output_name(o.csv));
    }
    if (!o.npy.empty()) {
        npy = std::make_unique<NpyWriter>(out.stage(o.npy), static_cast<std::size_t>(bins),
                                          output_name(o.npy));
    }
    Columns columns(bins, s.reader.expected(), o.max_columns);
    std::optional<PowerScale> scale;
    std::vector<float> levels(static_cast<std::size_t>(bins));
    std::string lines;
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
            if (csv) {
                csv->write("time_s,frequency_hz," + scale->column() + "\n");
            }
        }
        for (int k = 0; k < bins; ++k) {
            levels[k] = static_cast<float>(scale->from_db(rows[0][k]));
        }
        columns.add(levels);
        if (csv) {
            // The time of the frame's centre (of the signal, for one
            // shorter than a frame).
            const std::size_t short_length = s.reader.short_length();
            const double centre = short_length > 0 ? static_cast<double>(short_length) / 2
                                                   : static_cast<double>(frames) *
                                                             static_cast<double>(s.framing.hop) +
                                                         static_cast<double>(n) / 2;
            const std::string time = fmt("%.6f", centre / rate) + ",";
            lines.clear();
            for (int k = 0; k < bins; ++k) {
                lines += time + fmt("%.6g", k * rate / static_cast<double>(n)) + "," +
                         fmt("%.9g", levels[k]) + "\n";
            }
            csv->write(lines);
        }
        if (npy) {
            npy->row(levels.data());
        }
        ++frames;
        s.progress.update(frames);
    }
    s.progress.finish();
    s.check_length();
    if (csv) {
        csv->finish();
    }
    if (npy) {
        npy->finish();
    }

    HeatMap map;
    if (!o.no_png) {
        const double seconds_per_column =
            static_cast<double>(s.framing.hop) * static_cast<double>(columns.group()) / rate;
        map = spectrogram_map(columns.finish(), rate, s.framing.n, seconds_per_column, o.range_db,
                              "Spectrogram of " + file_name(o.frames.input) + " (" +
                                  describe(s.framing, frames) + ")",
                              scale->label());
        if (!scale->logarithmic()) {
            map.v_lo = 0.0;
            float top = 0.0f;
            for (float v : map.values) {
                top = std::max(top, v);
            }
            map.v_hi = top > 0.0f ? top : 1.0;
        }
        out.write(png, [&](const std::string& t) {
            save_figure(t, 1000, 520, [&](cairo_t* cr) {
                draw_heat_map(cr, {0, 0, 1000, 520}, map);
            });
        });
    }
    out.commit();
    // With an output on standard output, these lines go to standard error.
    std::ostream& status = out.status();
    if (!o.no_png) {
        float top = -1e30f;
        for (float v : map.values) {
            top = std::max(top, v);
        }
        const std::string top_text = kind == ScaleKind::dbfs ? fmt("%.2f dBFS", top)
                                     : kind == ScaleKind::db ? fmt("%.2f dB", top)
                                                             : fmt("%.6g", top);
        status << "wrote " << output_name(png) << " (" << describe(s.framing, frames) << ", "
               << map.cols << " columns, " << bins << " bins; top " << top_text << ")\n";
    }
    if (csv) {
        status << "wrote " << output_name(o.csv) << " (" << frames << " frames x " << bins
               << " bins: time_s, frequency_hz, " << scale->column() << ")\n";
    }
    if (npy) {
        status << "wrote " << output_name(o.npy) << " (float32 " << frames << " x " << bins << ", "
               << scale->column() << ")\n";
    }
    return 0;
}

}  // namespace

CommandRun setup_spectrogram(CLI::App& app, CommonOptions& common) {
    auto o = std::make_shared<SpectrogramOptions>();
    app.add_option("input", o->frames.input, "Sound file; - reads standard input")->required();
    add_frame_options(app, o->frames, true, "N/4");
    app.add_option("--scale", o->scale,
                   "dbfs: dB relative to a full-scale sine; db (or log): 10 log10 of the board's "
                   "power; power: the board's power, on a linear colour scale")
        ->default_val(o->scale);
    app.add_option("--range", o->range_db, "Colour range below the top, in dB")->default_val(90);
    app.add_option("--columns", o->max_columns, "Most image columns; more frames share columns")
        ->default_val(2000)
        ->check(CLI::Range(1, 8000));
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
