/*
 * Carries out signal-processing commands on emulated board memory: Fourier transforms, power and
 * level measurements, peak search and cross-correlation. execute() finds the code in kCommands and
 * runs its handler, which works on a data area in board memory, leaves single results in the
 * _outscl word and returns only a status. fft_init() has to succeed first, since it fixes the
 * size, the scaling mode and the layout that the other handlers rely on. Window, filter and band
 * bounds carry over from one command to the next; a successful fft_init() or start() resets them.
 */
#include "board_program.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "log_power.h"
#include "mailbox.h"

namespace vizi::emu {
namespace {

constexpr std::uint64_t kAlign = 64;

// Rounds up to a multiple of 64: 65 becomes (65 + 63) / 64 * 64 = 128, while 0 and 64 stay as they
// are.
std::uint64_t align_up(std::uint64_t v) {
    return (v + kAlign - 1) / kAlign * kAlign;
}

// Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, 12 & 11 is 8. The
// first test drops 0 and 1.
bool power_of_two(std::uint64_t v) {
    return v >= 2 && (v & (v - 1)) == 0;
}

// Brings the input of a transform into shape in one pass: imaginary words
// to 0 for real input, times the window, times the scale.
void prepare_input(float* x, std::uint64_t count, bool real, const float* window, float scale) {
    // x holds count interleaved real and imaginary pairs. Complex input with no window and scale 1
    // needs no change and is not touched.
    if (window == nullptr) {
        if (real) {
            for (std::uint64_t i = 0; i < count; ++i) {
                x[2 * i] *= scale;
                // Stored, not multiplied by zero, so a NaN or infinity left in the unused word
                // cannot reach the transform.
                x[2 * i + 1] = 0.0f;
            }
        } else if (scale != 1.0f) {
            for (std::uint64_t i = 0; i < 2 * count; ++i) {
                x[i] *= scale;
            }
        }
        return;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        const float f = window[i] * scale;
        x[2 * i] *= f;
        x[2 * i + 1] = real ? 0.0f : x[2 * i + 1] * f;
    }
}

// Works in double because the square of a large float would overflow in single precision.
double magnitude(const float* x, std::int64_t k) {
    const double re = x[2 * k];
    const double im = x[2 * k + 1];
    return std::sqrt(re * re + im * im);
}

}  // namespace

// Both command_name() and execute() search this table, so a command exists only once it has a row
// here.
const BoardProgram::Command BoardProgram::kCommands[] = {
    {kCmdFftInit, "CMD_FFTINIT", &BoardProgram::fft_init},
    {kCmdFft, "CMD_FFT", &BoardProgram::fft},
    {kCmdIfft, "CMD_IFFT", &BoardProgram::ifft},
    {kCmdLog, "CMD_LOG", &BoardProgram::log},
    {kCmdPower, "CMD_POWER", &BoardProgram::power},
    {kCmdOverall, "CMD_OVERALL", &BoardProgram::overall},
    {kCmdBandFrom, "CMD_BAND_FROM", &BoardProgram::band_from},
    {kCmdBandTo, "CMD_BAND_TO", &BoardProgram::band_to},
    {kCmdPOverall, "CMD_POVERALL", &BoardProgram::poverall},
    {kCmdPeakScan, "CMD_PEAKSCAN", &BoardProgram::peak_scan},
    {kCmdWindowSet, "CMD_WINDOW_SET", &BoardProgram::window_set},
    {kCmdWindowEject, "CMD_WINDOW_EJECT", &BoardProgram::window_eject},
    {kCmdFft2d, "CMD_FFT2D", &BoardProgram::fft_2d},
    {kCmdIfft2d, "CMD_IFFT2D", &BoardProgram::ifft_2d},
    {kCmdRealData, "CMD_REALDATA", &BoardProgram::real_data},
    {kCmdFilterSet, "CMD_FILTER_SET", &BoardProgram::filter_set},
    {kCmdXcorr2d, "CMD_XCORR2D", &BoardProgram::xcorr_2d},
};

const char* BoardProgram::command_name(std::uint32_t code) {
    for (const auto& c : kCommands) {
        if (c.code == code) {
            return c.name;
        }
    }
    return nullptr;
}

BoardProgram::BoardProgram(BoardMemory& memory, const ProgramImage& image, FftEngine& engine,
                           Trace& trace)
    : memory_(memory), engine_(engine), trace_(trace), heap_(align_up(image.heap)) {
    // The image has been checked to name every required symbol.
    auto sym = [&](const char* name) { return image.symbol(name).value_or(0); };
    sym_data_[0] = sym("_data0");
    sym_data_[1] = sym("_data1");
    sym_data_[2] = sym("_data_2d");
    sym_filter_ = sym("_fildata");
    sym_window_ = sym("_windata");
    sym_cnsscl_ = sym("_cnsscl");
    sym_outscl_ = sym("_outscl");
    sym_areano_ = sym("_areano");
}

// The copies in window_ and filter_ may keep old values: they are read only while their flags are
// on, and n_ = 0 makes execute() refuse the commands that need a size.
void BoardProgram::start(std::int32_t areano) {
    n_ = 0;
    mode_ = 0;
    layout_ = Layout{};
    real_next_ = false;
    window_on_ = false;
    filter_on_ = false;
    band_from_ = 0;
    band_to_ = 0;
    write_areano(areano);
}

void BoardProgram::write_areano(std::int32_t areano) {
    memory_.store(sym_areano_, static_cast<std::uint32_t>(areano));
}

// Lays out window, filter, area 0, area 1 and area 2 in that order, each 64-byte aligned. With
// heap 4096 and n 1024: window at 4096, filter at 8192 (513 words), areas of 8208 bytes at 10304
// and 18560, area 2 at 26816.
bool BoardProgram::place(std::uint64_t heap, std::uint64_t memory, std::uint64_t n, Layout& out) {
    const std::uint64_t area_bytes = 4 * (2 * n + 4);
    std::uint64_t next = align_up(heap);
    out.window = next;
    next = align_up(next + 4 * n);
    out.filter = next;
    next = align_up(next + 4 * (n / 2 + 1));
    for (int a = 0; a < 2; ++a) {
        out.area[a] = next;
        out.capacity[a] = area_bytes;
        next = align_up(next + area_bytes);
    }
    out.area[2] = next;
    // Area 2 has the highest start, so if it fits in 32 bits, so do the other addresses that
    // fft_init() stores in 32-bit symbol words.
    if (next + area_bytes > memory || next > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    // Area 2 takes the rest of memory: 2-D work needs 8*N*N bytes, and the
    // second spectrum of CMD_XCORR2D lies 0x200000 bytes above its start.
    out.capacity[2] = memory - next;
    return true;
}

void BoardProgram::refuse(const char* why) {
    if (trace_.on()) {
        trace_.line(
            format("# board %s refused: %s", current_ != nullptr ? current_->name : "?", why));
    }
}

std::uint32_t BoardProgram::execute(std::uint32_t code) {
    const Command* command = nullptr;
    for (const auto& c : kCommands) {
        if (c.code == code) {
            command = &c;
            break;
        }
    }
    // An unknown code returns before real_next_ is touched, so a pending CMD_REALDATA stays in
    // force.
    if (command == nullptr) {
        if (trace_.on()) {
            trace_.line(format("# board command %u unknown", code));
        }
        return kUnknownCommand;
    }
    current_ = command;
    // CMD_REALDATA marks only the command that follows it.
    real_input_ = real_next_;
    // Cleared before the handler runs, so that real_data() can set it for the next command.
    // Another known command in between uses the mark up: after CMD_REALDATA, CMD_WINDOW_SET,
    // CMD_FFT the transform takes complex input.
    real_next_ = false;
    std::uint32_t result = kNoSize;
    // Taking the window out of use needs no size: nothing may be loaded.
    if (n_ == 0 && code != kCmdFftInit && code != kCmdWindowEject) {
        refuse("no size set (CMD_FFTINIT)");
    } else {
        result = (this->*(command->handler))();
    }
    if (trace_.on()) {
        trace_.line(format("# board %s = %u", command->name, result));
    }
    return result;
}

std::uint32_t BoardProgram::fft_init() {
    const std::uint32_t mode = memory_.shared(kParamMode).load(std::memory_order_relaxed);
    const std::uint64_t n = memory_.shared(kParamSize).load(std::memory_order_relaxed);
    Layout layout;
    if (mode != 1 && mode != 2) {
        refuse("mode is neither 1 nor 2");
        return kBadParameter;
    }
    // The upper limit also keeps later products such as 8 * n * n well inside 64 bits.
    if (!power_of_two(n) || n > kMaxSize) {
        refuse("size is not a power of two from 2 to 2^26");
        return kBadParameter;
    }
    if (!place(heap_, memory_.size(), n, layout)) {
        refuse("the data areas do not fit board memory");
        return kBadParameter;
    }
    // No member has changed up to here, so a refused command leaves the previous size and tables
    // in use. Window and filter go off because their copies have the length of the old size.
    n_ = n;
    mode_ = mode;
    layout_ = layout;
    window_on_ = false;
    filter_on_ = false;
    band_from_ = 0;
    band_to_ = 0;
    // The symbol words now tell the host where to put its data and tables for this size.
    for (int a = 0; a < 3; ++a) {
        memory_.store(sym_data_[a], static_cast<std::uint32_t>(layout.area[a]));
    }
    memory_.store(sym_filter_, static_cast<std::uint32_t>(layout.filter));
    memory_.store(sym_window_, static_cast<std::uint32_t>(layout.window));
    return kDone;
}

std::uint32_t BoardProgram::real_data() {
    real_next_ = true;
    return kDone;
}

// Reads _areano afresh for each command, so the host can switch areas between commands. The
// largest request, 2N+4 words from peak_scan(), is exactly what place() gives areas 0 and 1.
std::uint32_t BoardProgram::data_area(std::uint64_t words, float*& data) {
    const auto area = static_cast<std::int32_t>(memory_.load(sym_areano_));
    if (area < 0 || area > 2) {
        refuse("_areano is not 0, 1 or 2");
        return kBadArea;
    }
    if (4 * words > layout_.capacity[area]) {
        refuse("the data area is too small");
        return kNoRoom;
    }
    data = memory_.floats(layout_.area[area]);
    return kDone;
}

// The 2-D commands ignore _areano, as only area 2 extends to the end of memory.
std::uint32_t BoardProgram::area2(std::uint64_t words, float*& data) {
    if (4 * words > layout_.capacity[2]) {
        refuse("area 2 cannot hold the data (memory setting)");
        return kNoRoom;
    }
    data = memory_.floats(layout_.area[2]);
    return kDone;
}

std::uint32_t BoardProgram::fft() {
    float* x = nullptr;
    if (const auto r = data_area(2 * n_, x); r != kDone) {
        return r;
    }
    // Mode 2 puts the factor 1/N on the forward transform and mode 1 on the inverse, so a round
    // trip carries it once.
    const float scale = mode_ == 2 ? 1.0f / static_cast<float>(n_) : 1.0f;
    prepare_input(x, n_, real_input_, window_on_ ? window_.data() : nullptr, scale);
    engine_.transform(x, n_, Direction::forward);
    return kDone;
}

std::uint32_t BoardProgram::ifft() {
    float* x = nullptr;
    if (const auto r = data_area(2 * n_, x); r != kDone) {
        return r;
    }
    const float scale = mode_ == 1 ? 1.0f / static_cast<float>(n_) : 1.0f;
    prepare_input(x, n_, false, nullptr, scale);
    engine_.transform(x, n_, Direction::inverse);
    return kDone;
}

// Packs the spectrum in place into one word per bin 0..N/2. This destroys the complex values, so
// overall(), poverall() and peak_scan() have to run before it.
std::uint32_t BoardProgram::power() {
    float* x = nullptr;
    if (const auto r = data_area(2 * (n_ / 2 + 1), x); r != kDone) {
        return r;
    }
    // Word k is written after words 2k and 2k+1 have been read.
    for (std::uint64_t k = 0; k <= n_ / 2; ++k) {
        const float re = x[2 * k];
        const float im = x[2 * k + 1];
        float p = re * re + im * im;
        if (filter_on_) {
            p *= filter_[k];
        }
        x[k] = p;
    }
    return kDone;
}

// Works on the packed words that power() leaves, not on a complex spectrum.
std::uint32_t BoardProgram::log() {
    float* x = nullptr;
    if (const auto r = data_area(n_ / 2 + 1, x); r != kDone) {
        return r;
    }
    power_to_db(x, n_ / 2 + 1);
    return kDone;
}

// The filter weights power, not amplitude, just as in power(). An empty range gives 0.
double BoardProgram::filtered_energy(const float* x, std::int64_t from, std::int64_t to) const {
    double sum = 0.0;
    for (std::int64_t k = from; k <= to; ++k) {
        const double re = x[2 * k];
        const double im = x[2 * k + 1];
        const double f = filter_on_ ? filter_[static_cast<std::size_t>(k)] : 1.0;
        sum += (re * re + im * im) * f;
    }
    return sum;
}

std::uint32_t BoardProgram::overall() {
    float* x = nullptr;
    if (const auto r = data_area(2 * (n_ / 2 + 1), x); r != kDone) {
        return r;
    }
    const auto last = static_cast<std::int64_t>(n_ / 2);
    memory_.store_float(sym_outscl_, static_cast<float>(std::sqrt(filtered_energy(x, 0, last))));
    return kDone;
}

// For N = 1024, 600 gives 513, -3 gives -1 and 10.5 rounds to 11. The out-of-range values are kept
// so that poverall() can tell a band beyond the spectrum from one that ends at its edge.
std::int64_t BoardProgram::band_bound() {
    // Rounded to the nearest bin; far-off values (and NaN) are kept just
    // outside 0..N/2 so that clamping stays well defined.
    const double v = memory_.load_float(sym_cnsscl_);
    const double high = static_cast<double>(n_ / 2 + 1);
    if (!(v > -1.0)) {
        return -1;
    }
    if (v > high) {
        return static_cast<std::int64_t>(high);
    }
    return std::llround(v);
}

std::uint32_t BoardProgram::band_from() {
    band_from_ = band_bound();
    return kDone;
}

std::uint32_t BoardProgram::band_to() {
    band_to_ = band_bound();
    return kDone;
}

std::uint32_t BoardProgram::poverall() {
    float* x = nullptr;
    if (const auto r = data_area(2 * (n_ / 2 + 1), x); r != kDone) {
        return r;
    }
    // With N = 1024, bounds -1 and 513 become 0..512, while a band starting at 513 stays empty and
    // yields 0.
    const std::int64_t lo = band_from_ < 0 ? 0 : band_from_;
    const auto half = static_cast<std::int64_t>(n_ / 2);
    const std::int64_t hi = band_to_ > half ? half : band_to_;
    const double sum = lo <= hi ? filtered_energy(x, lo, hi) : 0.0;
    memory_.store_float(sym_outscl_, static_cast<float>(std::sqrt(sum)));
    return kDone;
}

std::uint32_t BoardProgram::peak_scan() {
    float* x = nullptr;
    if (const auto r = data_area(2 * n_ + 4, x); r != kDone) {
        return r;
    }
    const auto half = static_cast<std::int64_t>(n_ / 2);
    std::int64_t best = 0;
    double best_mag = -1.0;
    for (std::int64_t k = 0; k <= half; ++k) {
        const double m = magnitude(x, k);
        // The strict comparison lets the lowest bin win a tie and never picks a NaN. The start
        // value -1 makes bin 0 the answer for an all-zero spectrum.
        if (m > best_mag) {
            best_mag = m;
            best = k;
        }
    }
    double position = static_cast<double>(best);
    // The first and last bins lack a neighbour on one side, so their position stays whole.
    if (best > 0 && best < half) {
        // The parabola through the log powers: a zero neighbour is floored.
        const auto log_power = [](double m) { return std::log(std::max(m * m, 1e-30)); };
        const double a = log_power(magnitude(x, best - 1));
        const double b = log_power(best_mag);
        const double c = log_power(magnitude(x, best + 1));
        const double den = a - 2.0 * b + c;
        // Log powers 1, 3, 2 give den = -3 and a shift of 0.5 * (1 - 2) / -3 = 0.17 towards the
        // larger neighbour. Since b is the largest, the shift stays within half a bin. Equal
        // floored values (den 0) or non-finite neighbours leave the whole bin.
        if (den != 0.0 && std::isfinite(den)) {
            position += 0.5 * (a - c) / den;
        }
    }
    memory_.store_float(sym_outscl_, static_cast<float>(position));
    return kDone;
}

// Takes a copy, so later host writes to the table have no effect until the next CMD_WINDOW_SET.
// filter_set() works the same way.
std::uint32_t BoardProgram::window_set() {
    window_.resize(n_);
    std::memcpy(window_.data(), memory_.bytes(layout_.window), 4 * n_);
    window_on_ = true;
    return kDone;
}

std::uint32_t BoardProgram::window_eject() {
    window_on_ = false;
    return kDone;
}

std::uint32_t BoardProgram::filter_set() {
    filter_.resize(n_ / 2 + 1);
    std::memcpy(filter_.data(), memory_.bytes(layout_.filter), 4 * (n_ / 2 + 1));
    filter_on_ = true;
    return kDone;
}

std::uint32_t BoardProgram::transform_2d(Direction dir) {
    float* x = nullptr;
    const std::uint64_t m = n_ * n_;
    if (const auto r = area2(2 * m, x); r != kDone) {
        return r;
    }
    // True for forward in mode 2 and for inverse in mode 1, the same rule as in fft() and ifft(),
    // but with 1/(N*N). The window is not applied here.
    const bool scaled = (dir == Direction::forward) == (mode_ == 2);
    prepare_input(x, m, dir == Direction::forward && real_input_, nullptr,
                  scaled ? 1.0f / static_cast<float>(m) : 1.0f);
    engine_.transform_2d(x, n_, dir);
    return kDone;
}

std::uint32_t BoardProgram::fft_2d() {
    return transform_2d(Direction::forward);
}

std::uint32_t BoardProgram::ifft_2d() {
    return transform_2d(Direction::inverse);
}

std::uint32_t BoardProgram::xcorr_2d() {
    const std::uint64_t m = n_ * n_;
    // N = 512 needs 8 * 512 * 512 = 0x200000 bytes and just fits; N = 1024 would run into the
    // second spectrum.
    if (8 * m > kSecondSpectrum) {
        refuse("N*N complex values do not fit below the second spectrum");
        return kNoRoom;
    }
    float* a = nullptr;
    if (const auto r = area2((kSecondSpectrum + 8 * m) / 4, a); r != kDone) {
        return r;
    }
    const float* b = a + kSecondSpectrum / 4;
    const float scale = mode_ == 1 ? 1.0f / static_cast<float>(m) : 1.0f;
    for (std::uint64_t i = 0; i < m; ++i) {
        const float ar = a[2 * i], ai = a[2 * i + 1];
        const float br = b[2 * i], bi = b[2 * i + 1];
        // Multiplies the conjugate of a by b: 1+2i and 3+4i give 11-2i. The product replaces the
        // first spectrum, and the second stays intact.
        a[2 * i] = (ar * br + ai * bi) * scale;
        a[2 * i + 1] = (ar * bi - ai * br) * scale;
    }
    engine_.transform_2d(a, n_, Direction::inverse);
    return kDone;
}

}  // namespace vizi::emu
