// fixtures.h - input files the tool tests write for themselves: sound files
// through libsndfile, images through the program's own PNG writer, and a
// private temporary directory.
#ifndef ZADADOR_TESTS_TOOLS_FIXTURES_H
#define ZADADOR_TESTS_TOOLS_FIXTURES_H

#include <string>
#include <utility>
#include <vector>

namespace zt::test {

// A fresh directory under /tmp, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

struct ToneSpec {
    double hz;
    double amplitude;
};

// Sum of sines, the same in every channel, as a 16-bit PCM WAV.
void write_tones_wav(const std::string& path, double rate, double seconds,
                     const std::vector<ToneSpec>& tones, int channels = 1);
// Frames of float samples, interleaved, as a 32-bit float WAV.
void write_wav(const std::string& path, double rate, int channels,
               const std::vector<float>& interleaved);

// Frames of float samples, interleaved, in a libsndfile format (SF_FORMAT_*
// major | subtype).
void write_sound(const std::string& path, double rate, int channels,
                 const std::vector<float>& interleaved, int format);
// A sum of sines, mono, as float samples.
std::vector<float> tones(double rate, double seconds, const std::vector<ToneSpec>& tones);

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

// A CSV text of numbers under one header line.
struct Csv {
    std::string header;
    std::vector<std::vector<double>> rows;
};
Csv parse_csv(const std::string& text);

// A program run in dir with the board variables of the environment
// (ZADADOR_REGISTRY, ZADADOR_EMU) removed and XDG_CACHE_HOME in dir/.cache,
// then env applied. Its standard input is the test's own (inherit), bytes
// from a pipe fed by a writer process (pipe), or a regular file holding them
// (file).
using Env = std::vector<std::pair<std::string, std::string>>;
struct Stdin {
    enum class Kind { inherit, pipe, file } kind = Kind::inherit;
    std::string bytes;
    // pipe: this many zero bytes after bytes, written as they are read, so
    // that a stream of any length needs no memory or disk.
    unsigned long long zeros = 0;
};
struct Outcome {
    int status = -1;  // exit status; -1 when ended by a signal
    std::string out, err;
};
// file_limit > 0 limits the size of every file the program writes
// (RLIMIT_FSIZE, in bytes).
Outcome run_program(const std::string& program, const std::string& dir,
                    const std::vector<std::string>& args, const Env& env = {}, const Stdin& in = {},
                    unsigned long long file_limit = 0);

// Grey levels (0..1, row-major, width x height) as a grey JPEG through
// libjpeg at the given quality (1..100).
void write_grey_jpeg(const std::string& path, int width, int height,
                     const std::vector<float>& levels, int quality);

// A smooth random texture of width x height, values 0..1.
std::vector<float> texture(int width, int height, unsigned seed);

// A 96x96 PNG of blobs with fine grain at a_path and its 24x24 patch from
// (x 40, y 30) at b_path: a pair whose patch has one certain place.
void write_patch_pair(const std::string& a_path, const std::string& b_path);

}  // namespace zt::test

#endif
