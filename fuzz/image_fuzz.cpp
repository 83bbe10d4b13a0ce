// Images from arbitrary bytes, read the way `correlate` reads its inputs:
// refused with a ToolError, or a grey image of the size it says, no edge
// above kMaxImageEdge, every level within 0..1.
//
// The PNG reader only for now; a JPEG reader that reads an image by its
// content joins here, behind the same checks (seeds of both kinds in
// corpus/image/).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "errors.h"
#include "image_io.h"
#include "memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::MemoryFile file;
    try {
        const zt::GreyImage image = zt::read_grey_png(file.hold(data, size));
        if (image.width < 1 || image.height < 1 || image.width > zt::kMaxImageEdge ||
            image.height > zt::kMaxImageEdge ||
            image.pixels.size() != static_cast<std::size_t>(image.width) * image.height) {
            std::abort();
        }
        for (const float v : image.pixels) {
            if (!(v >= 0.0f && v <= 1.0f)) {
                std::abort();
            }
        }
    } catch (const zt::ToolError&) {
    }
    return 0;
}
