// The wisdom file from arbitrary bytes. Its framing is parsed (an accepted
// frame's text, framed again, reads back the same);
// the bytes as wisdom text go to FFTW only when wisdom_text_valid() accepts
// them, exactly as the FFTW engine does, and FFTW then imports them and
// plans from them without stopping the process.
//
// With ZADADOR_FUZZ_WISDOM_UNCHECKED=1 in the environment every NUL-free
// text goes to FFTW unchecked: what the check keeps away (FFTW's import
// aborts on some well-formed texts) shows up as a crash at once.
#include <fftw3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fftw_wisdom.h"

namespace {

void plan_from_wisdom(fftwf_complex* scratch) {
    for (const int sign : {FFTW_FORWARD, FFTW_BACKWARD}) {
        for (const int n : {64, 256}) {
            if (fftwf_plan p =
                    fftwf_plan_dft_1d(n, scratch, scratch, sign, FFTW_MEASURE | FFTW_WISDOM_ONLY)) {
                fftwf_destroy_plan(p);
            }
        }
        if (fftwf_plan p = fftwf_plan_dft_2d(16, 16, scratch, scratch, sign,
                                             FFTW_MEASURE | FFTW_WISDOM_ONLY)) {
            fftwf_destroy_plan(p);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool unchecked = [] {
        const char* v = std::getenv("ZADADOR_FUZZ_WISDOM_UNCHECKED");
        return v != nullptr && std::string_view(v) == "1";
    }();
    static fftwf_complex* scratch = fftwf_alloc_complex(256);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    if (const auto text = vizi::emu::unframe_wisdom(bytes)) {
        if (vizi::emu::unframe_wisdom(vizi::emu::frame_wisdom(*text)) != text) {
            std::abort();
        }
    }

    const std::string text(bytes);
    if (text.find('\0') != std::string::npos) {
        return 0;  // the frame refuses those; FFTW reads a C string
    }
    if (unchecked || vizi::emu::wisdom_text_valid(text)) {
        fftwf_forget_wisdom();
        fftwf_import_wisdom_from_string(text.c_str());
        plan_from_wisdom(scratch);
    }
    return 0;
}
