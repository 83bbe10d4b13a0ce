// Board program images from arbitrary bytes: parsed, and when accepted
// checked against a small and a large board.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "program_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto image = vizi::emu::parse_image(text, error);
    if (image) {
        for (const std::uint64_t memory : {std::uint64_t{64} << 10, std::uint64_t{4096} << 20}) {
            vizi::emu::image_fits(*image, memory, error);
        }
    }
    return 0;
}
