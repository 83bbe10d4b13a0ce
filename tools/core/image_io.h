// image_io.h - grey-scale images: reading PNG (libpng) and JPEG
// (libjpeg-turbo) files, recognised by their first bytes, and writing PNG
// files (cairo).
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

// The largest width or height any image is read at, whatever the caller
// allows: 8192 x 8192 grey levels take 256 MiB as floats.
inline constexpr int kMaxImageEdge = 8192;

enum class ImageFormat { png, jpeg };

// What a file's header says, read without decoding a pixel.
struct ImageHeader {
    ImageFormat format = ImageFormat::png;
    int width = 0;
    int height = 0;
};

// The largest image a caller reads: max_edge (at most kMaxImageEdge) in
// each direction. why completes the message "PATH: WxH pixels, larger than
// the EDGExEDGE ..." when max_edge is below kMaxImageEdge ("read with
// --size 1024").
struct ImageLimit {
    int max_edge = kMaxImageEdge;
    std::string why;
};

// The format (by content: the PNG signature or a JPEG start-of-image
// marker, never the name) and dimensions of an image file. Throws ToolError
// for a missing file or one that is not a regular file, a file of another
// format, or a damaged header.
ImageHeader read_image_header(const std::string& path);

// Throws ToolError when header holds no pixel or exceeds limit; otherwise
// does nothing.
void check_image_size(const std::string& path, const ImageHeader& header, const ImageLimit& limit);

// Reads a PNG (any colour type; transparent parts count as black) or a
// JPEG (grey or colour; converted to luma) as grey levels. The dimensions
// are checked against limit from the header, before any pixel is decoded.
// Throws ToolError for everything read_image_header does, for an image
// beyond limit, and for damaged image data.
GreyImage read_grey_image(const std::string& path, const ImageLimit& limit = {});

// read_grey_image with the default limit.
GreyImage read_grey_png(const std::string& path);

// Writes values (clamped to 0..1) as an 8-bit grey PNG. Throws ToolError.
void write_grey_png(const std::string& path, const GreyImage& image);

}  // namespace zt

#endif
