// board_program.h - the program that runs on the emulated board: it serves
// one command at a time and does the numeric work on board memory.
#ifndef VIZI_EMU_BOARD_PROGRAM_H
#define VIZI_EMU_BOARD_PROGRAM_H

#include <cstdint>
#include <string>
#include <vector>

#include "board_memory.h"
#include "fft_engine.h"
#include "program_image.h"
#include "trace.h"

namespace vizi::emu {

// Command codes.
enum : std::uint32_t {
    kCmdFftInit = 1,
    kCmdFft = 3,
    kCmdIfft = 4,
    kCmdLog = 5,
    kCmdPower = 6,
    kCmdOverall = 9,
    kCmdBandFrom = 10,
    kCmdBandTo = 11,
    kCmdPOverall = 12,
    kCmdPeakScan = 13,
    kCmdWindowSet = 14,
    kCmdWindowEject = 15,
    kCmdFft2d = 16,
    kCmdIfft2d = 17,
    kCmdRealData = 18,
    kCmdFilterSet = 19,
    kCmdXcorr2d = 34,
};

// Result words.
enum : std::uint32_t {
    kDone = 0,
    kNoSize = 1,          // no CMD_FFTINIT has succeeded since the start
    kBadParameter = 2,    // CMD_FFTINIT: mode not 1 or 2, or size refused
    kNoRoom = 3,          // the area cannot hold the data
    kUnknownCommand = 4,  // no such command
    kBadArea = 5,         // _areano is not 0, 1 or 2
};

// Offset of the second spectrum of CMD_XCORR2D above area 2.
inline constexpr std::uint64_t kSecondSpectrum = 0x200000;

// Largest size CMD_FFTINIT accepts (memory permitting).
inline constexpr std::uint64_t kMaxSize = std::uint64_t{1} << 26;

class BoardProgram {
  public:
    BoardProgram(BoardMemory& memory, const ProgramImage& image, FftEngine& engine, Trace& trace);

    // The state at program start: no size, no window, no filter; _areano
    // holds areano.
    void start(std::int32_t areano);

    // Writes areano into the _areano word.
    void write_areano(std::int32_t areano);

    // Serves one command and returns its result word.
    std::uint32_t execute(std::uint32_t code);

    // The command's name ("CMD_FFT"), or nullptr for an unknown code.
    static const char* command_name(std::uint32_t code);

    struct Layout {
        std::uint64_t area[3] = {0, 0, 0};
        std::uint64_t capacity[3] = {0, 0, 0};  // bytes each area may hold
        std::uint64_t window = 0, filter = 0;
    };

    // Where the data areas and tables go for size n; false when they do not
    // fit board memory.
    static bool place(std::uint64_t heap, std::uint64_t memory, std::uint64_t n, Layout& out);

  private:
    struct Command {
        std::uint32_t code;
        const char* name;
        std::uint32_t (BoardProgram::*handler)();
    };
    static const Command kCommands[];

    std::uint32_t fft_init();
    std::uint32_t real_data();
    std::uint32_t fft();
    std::uint32_t ifft();
    std::uint32_t power();
    std::uint32_t log();
    std::uint32_t overall();
    std::uint32_t band_from();
    std::uint32_t band_to();
    std::uint32_t poverall();
    std::uint32_t peak_scan();
    std::uint32_t window_set();
    std::uint32_t window_eject();
    std::uint32_t filter_set();
    std::uint32_t fft_2d();
    std::uint32_t ifft_2d();
    std::uint32_t xcorr_2d();

    // The 1-D data area (_areano) if it holds words words; else a refusal.
    std::uint32_t data_area(std::uint64_t words, float*& data);
    std::uint32_t area2(std::uint64_t words, float*& data);
    std::uint32_t transform_2d(Direction dir);
    std::int64_t band_bound();
    double filtered_energy(const float* x, std::int64_t from, std::int64_t to) const;
    void refuse(const char* why);

    BoardMemory& memory_;
    FftEngine& engine_;
    Trace& trace_;
    std::uint32_t sym_data_[3];
    std::uint32_t sym_filter_, sym_window_, sym_cnsscl_, sym_outscl_, sym_areano_;
    std::uint64_t heap_;

    const Command* current_ = nullptr;
    std::uint64_t n_ = 0;
    std::uint32_t mode_ = 0;
    Layout layout_;
    bool real_next_ = false;   // CMD_REALDATA seen, for the next transform
    bool real_input_ = false;  // the current transform has real input
    bool window_on_ = false;
    bool filter_on_ = false;
    std::vector<float> window_;
    std::vector<float> filter_;
    std::int64_t band_from_ = 0, band_to_ = 0;
};

}  // namespace vizi::emu

#endif
