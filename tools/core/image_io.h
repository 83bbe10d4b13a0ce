// image_io.h - grey-scale images: reading PNG files (libpng), writing them
// (cairo).
#ifndef ZADADOR_TOOLS_IMAGE_IO_H
#define ZADADOR_TOOLS_IMAGE_IO_H

#include <string>
#include <vector>

namespace zt {

// Row-major grey levels in 0..1.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<float> pixels;
    float at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Largest width or height accepted from a file.
inline constexpr int kMaxImageEdge = 16384;

// Any PNG colour type, converted to grey; transparent parts count as black.
// Throws ToolError for a missing file, a file that is not PNG, a damaged PNG
// or one larger than kMaxImageEdge.
GreyImage read_grey_png(const std::string& path);

// Writes values (clamped to 0..1) as an 8-bit grey PNG. Throws ToolError.
void write_grey_png(const std::string& path, const GreyImage& image);

}  // namespace zt

#endif
