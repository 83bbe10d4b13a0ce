// Images from arbitrary bytes, read the way `correlate` reads its inputs:
// refused with a ToolError, or a grey image of the size it says, no edge
// above kMaxImageEdge, every level within 0..1.
//
// PNG and JPEG, told apart by their content as correlate tells them,
// with a limit below the absolute one as correlate's --size sets it
// (seeds of both kinds in corpus/image/).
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
        const zt::ImageLimit limit{size % 2 == 0 ? zt::kMaxImageEdge : 1024, "fuzz"};
        const zt::GreyImage image = zt::read_grey_image(file.hold(data, size), limit);
        if (image.width < 1 || image.height < 1 || image.width > limit.max_edge ||
            image.height > limit.max_edge ||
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
