/*
 * Builds input files for tests and runs a program on them, capturing its exit status and output.
 * The sound writers take interleaved samples or synthesise sums of sines and hand whole frames to
 * libsndfile, while the image writers turn grey levels in 0..1 into JPEG or PNG. run_program forks
 * the program and, for piped input, a second process that feeds it; both are reaped before the
 * captured files are read back through read_file. Failure to open an output throws in the sound
 * and JPEG writers, whereas write_file and read_file report nothing.
 */
#include "fixtures.h"

#include <fcntl.h>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <stdexcept>

#include "image_io.h"
#include "synth.h"

namespace zt::test {

TempDir::TempDir() {
    // mkdtemp overwrites the X's in place, so the pattern has to be a writable array rather than a
    // pointer to a literal.
    char pattern[] = "/tmp/zadador-tt-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_wav(const std::string& path, double rate, int channels,
               const std::vector<float>& interleaved) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) {
        throw std::runtime_error("cannot write " + path);
    }
    // The count is in frames, not samples: 6 floats in 2 channels are 3 frames.
    sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
    sf_close(f);
}

void write_tones_wav(const std::string& path, double rate, double seconds,
                     const std::vector<ToneSpec>& tones, int channels) {
    // The fraction is cut off: 8000 Hz for 0.5 s gives 4000 frames.
    const auto frames = static_cast<std::size_t>(rate * seconds);
    std::vector<short> data(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i) {
        double v = 0.0;
        for (const auto& t : tones) {
            v += t.amplitude *
                 std::sin(2.0 * std::numbers::pi * t.hz * static_cast<double>(i) / rate);
        }
        for (int c = 0; c < channels; ++c) {
            // The sum of the tones has to stay within -1..1 to fit a short: 1.0 becomes 32767, and
            // 0.5 becomes 16383.5, rounded to 16384.
            data[i * channels + c] = static_cast<short>(std::lround(v * 32767.0));
        }
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) {
        throw std::runtime_error("cannot write " + path);
    }
    sf_writef_short(f, data.data(), static_cast<sf_count_t>(frames));
    sf_close(f);
}

void write_sound(const std::string& path, double rate, int channels,
                 const std::vector<float>& interleaved, int format) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) {
        // With no handle after a failed open, sf_strerror(nullptr) gives the reason for that
        // failure.
        throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    }
    sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
    sf_close(f);
}

std::vector<float> tones(double rate, double seconds, const std::vector<ToneSpec>& tones) {
    std::vector<float> out(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < out.size(); ++i) {
        double v = 0.0;
        for (const auto& t : tones) {
            v += t.amplitude *
                 std::sin(2.0 * std::numbers::pi * t.hz * static_cast<double>(i) / rate);
        }
        out[i] = static_cast<float>(v);
    }
    return out;
}

Csv parse_csv(const std::string& text) {
    Csv csv;
    std::istringstream in(text);
    std::getline(in, csv.header);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<double> row;
        std::stringstream s(line);
        std::string cell;
        // A blank line yields an empty row, and a comma at the end of a line adds no cell. An
        // empty cell between commas, or text that is no number, makes stod throw.
        while (std::getline(s, cell, ',')) {
            row.push_back(std::stod(cell));
        }
        csv.rows.push_back(row);
    }
    return csv;
}

Outcome run_program(const std::string& program, const std::string& dir,
                    const std::vector<std::string>& args, const Env& env, const Stdin& in,
                    unsigned long long file_limit) {
    // dir should be absolute: the child opens these paths after its chdir, while the parent reads
    // them from its own working directory.
    const std::string out = dir + "/.stdout", err = dir + "/.stderr", input = dir + "/.stdin";
    int feed[2] = {-1, -1};
    pid_t writer = -1;
    if (in.kind == Stdin::Kind::file) {
        write_file(input, in.bytes);
    } else if (in.kind == Stdin::Kind::pipe) {
        if (pipe(feed) != 0) {
            throw std::runtime_error("pipe failed");
        }
        // A process of its own writes, so that a program that stops
        // reading ends only the writer (SIGPIPE), never the test.
        writer = fork();
        if (writer == 0) {
            // If the writer kept this read end, the pipe would still have a reader after the
            // program left, and the writer would block instead of getting SIGPIPE.
            close(feed[0]);
            std::size_t done = 0;
            while (done < in.bytes.size()) {
                const ssize_t n = write(feed[1], in.bytes.data() + done, in.bytes.size() - done);
                if (n <= 0) {
                    _exit(1);
                }
                // write may take fewer bytes than offered, so the next round resumes after those
                // accepted.
                done += static_cast<std::size_t>(n);
            }
            // One 1 MiB block is reused for the whole run of zeros: 2.5 MiB goes out as 1, 1 and
            // 0.5 MiB when each write is taken in full.
            const std::vector<char> zeros(1 << 20, 0);
            for (unsigned long long left = in.zeros; left > 0;) {
                const auto want =
                    static_cast<std::size_t>(std::min<unsigned long long>(left, zeros.size()));
                const ssize_t n = write(feed[1], zeros.data(), want);
                if (n <= 0) {
                    _exit(1);
                }
                left -= static_cast<unsigned long long>(n);
            }
            // _exit skips the exit handlers and the stdio buffers copied from the test, which
            // would otherwise run or be flushed twice.
            _exit(0);
        }
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) {
            _exit(127);
        }
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        if (in.kind == Stdin::Kind::file) {
            dup2(open(input.c_str(), O_RDONLY), 0);
        } else if (in.kind == Stdin::Kind::pipe) {
            dup2(feed[0], 0);
            close(feed[0]);
            // A write end left open here would pass through execv, and the program would never see
            // the end of its own input.
            close(feed[1]);
        }
        if (file_limit > 0) {
            // Soft and hard limits are equal, so an unprivileged program cannot raise its limit
            // again. Captured output counts too, since it goes to regular files.
            const rlimit limit{static_cast<rlim_t>(file_limit), static_cast<rlim_t>(file_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        unsetenv("ZADADOR_REGISTRY");
        unsetenv("ZADADOR_EMU");
        // The board's plans are kept in the test's own folder, not the user's.
        setenv("XDG_CACHE_HOME", (dir + "/.cache").c_str(), 1);
        for (const auto& [k, v] : env) {
            setenv(k.c_str(), v.c_str(), 1);
        }
        // execv takes pointers to non-const char, so the arguments are copied into strings that
        // stay unchanged while argv points into them.
        std::vector<std::string> copy = args;
        std::string self = program;
        std::vector<char*> argv = {self.data()};
        for (auto& a : copy) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(self.c_str(), argv.data());
        // Reached only when execv fails; the caller then sees status 127, as from a shell, and the
        // same if chdir failed.
        _exit(127);
    }
    // The parent's copies must go before the waits: its write end would hold back end of input
    // from the program, and its read end would keep the writer from noticing that the program has
    // gone.
    if (in.kind == Stdin::Kind::pipe) {
        close(feed[0]);
        close(feed[1]);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (writer > 0) {
        int ignored = 0;
        waitpid(writer, &ignored, 0);
    }
    Outcome r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    std::remove(input.c_str());
    return r;
}

void write_file(const std::string& path, const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are handed to the
    // system before the function returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that is empty or cannot be opened gives an empty string.
    s << in.rdbuf();
    return s.str();
}

void write_grey_jpeg(const std::string& path, int width, int height,
                     const std::vector<float>& levels, int quality) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        throw std::runtime_error(path + ": cannot create");
    }
    std::vector<JSAMPLE> bytes;
    for (const float v : levels) {
        // Levels outside 0..1 are clamped before rounding: 1.2 becomes 255 and 0.5 becomes 128.
        bytes.push_back(static_cast<JSAMPLE>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)));
    }
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The error handler is set before jpeg_create_compress, which already reports through it. The
    // standard handler ends the process on a fatal error.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, f);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    // The defaults depend on in_color_space and reset the quality tables, so this call belongs
    // between the two settings.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = bytes.data() + static_cast<std::size_t>(info.next_scanline) * width;
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Finishing writes out the remaining data through f, so the file is closed only afterwards.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(f);
}

std::vector<float> texture(int width, int height, unsigned seed) {
    Random rng(seed);
    std::vector<float> out(static_cast<std::size_t>(width) * height, 0.0f);
    for (int i = 0; i < 40; ++i) {
        const double cx = rng.uniform() * width, cy = rng.uniform() * height;
        const double r = 3.0 + 10.0 * rng.uniform();
        const double h = rng.uniform();
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                // Each blob is a Gaussian added over the whole picture: at distance r from its
                // centre it adds about 0.61 of h.
                out[static_cast<std::size_t>(y) * width + x] +=
                    static_cast<float>(h * std::exp(-d2 / (2 * r * r)));
            }
        }
    }
    float top = 0.0f;
    for (float v : out) {
        top = std::max(top, v);
    }
    for (float& v : out) {
        // Overlapping blobs can sum to more than 1, so the brightest pixel is scaled to 1: with a
        // top of 1.6, a pixel of 0.8 becomes 0.5.
        v /= top;
    }
    return out;
}

void write_patch_pair(const std::string& a_path, const std::string& b_path) {
    auto scene = texture(96, 96, 3);
    unsigned grain = 12345u;
    for (float& v : scene) {
        // The unsigned product wraps modulo 2^32, which the generator relies on, and the fixed
        // start repeats the same grain on every run.
        grain = grain * 1664525u + 1013904223u;
        // Bits 8 to 23 are used because the lowest bits of such a generator repeat after short
        // periods. Equal halves keep the result in 0..1: texture 0.6 with grain 0 gives 0.3.
        v = 0.5f * v + 0.5f * static_cast<float>((grain >> 8) & 0xffffu) / 65535.0f;
    }
    GreyImage a{96, 96, scene}, b{24, 24, {}};
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 24; ++x) {
            // Rows are appended top to bottom, as GreyImage is filled elsewhere. The last patch
            // pixel (23, 23) comes from (63, 53), well inside the 96x96 scene.
            b.pixels.push_back(a.at(x + 40, y + 30));
        }
    }
    write_grey_png(a_path, a);
    write_grey_png(b_path, b);
}

}  // namespace zt::test
