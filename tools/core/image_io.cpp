/*
 * Reads PNG and JPEG files into grey levels in 0..1 and writes such levels back out as PNG. Both
 * readers start in open_image, which picks the format from the leading bytes, and then hand the
 * rewound stream to a libpng or libjpeg reader object that frees the library's state on every way
 * out. Reading goes in a fixed order: header, size check, and only then the pixel buffer and the
 * decoding, so a huge declared size costs no memory. Library failures become ToolError; for
 * libjpeg they first travel through a longjmp, which is why its calls sit in small step functions
 * that return false.
 */
#include "image_io.h"

#include <cairo.h>
#include <png.h>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "errors.h"

namespace zt {

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The file opened, its format found from its first bytes, the stream back
// at its start.
File open_image(const std::string& path, ImageFormat& format) {
    // With ec given, status reports trouble through its result instead of throwing, so the caller
    // sees a ToolError here and not a filesystem exception.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) {
        throw ToolError(path + ": no such file");
    }
    // Tested before fopen, because opening a FIFO for reading would block until a writer appears.
    // Symbolic links are followed, so a link to a regular file passes.
    if (!std::filesystem::is_regular_file(status)) {
        throw ToolError(path + ": not a regular file (an image is read from a file)");
    }
    File file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        throw ToolError(path + ": cannot open");
    }
    unsigned char magic[8] = {};
    const std::size_t got = std::fread(magic, 1, sizeof magic, file.get());
    // A PNG needs all 8 signature bytes, while 3 are enough for a JPEG: the start-of-image marker
    // FF D8 and the FF that opens the next marker. The got tests keep a shorter file from matching
    // on bytes that were not read.
    if (got == sizeof magic && png_sig_cmp(magic, 0, sizeof magic) == 0) {
        format = ImageFormat::png;
    } else if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) {
        format = ImageFormat::jpeg;
    } else {
        throw ToolError(path + ": unsupported image format (neither PNG nor JPEG)");
    }
    // Both decoders expect to see the signature themselves, so the bytes read here are given back.
    std::rewind(file.get());
    return file;
}

// ---- PNG ----

// The simplified libpng reader, freed on every path.
struct PngReader {
    // Must start zeroed apart from the version: libpng hangs its own state on this struct, and
    // png_image_free in the destructor does nothing when there is none. A copy would free the same
    // state twice, hence the deleted copies.
    png_image image{};
    PngReader() { image.version = PNG_IMAGE_VERSION; }
    ~PngReader() { png_image_free(&image); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;
};

// Parses the header only; afterwards the image holds the dimensions, and the file must stay open
// until png_pixels has run.
void png_begin(PngReader& r, std::FILE* file, const std::string& path) {
    if (png_image_begin_read_from_stdio(&r.image, file) == 0) {
        throw ToolError(path + ": damaged PNG (" + r.image.message + ")");
    }
}

std::vector<std::uint8_t> png_pixels(PngReader& r, const std::string& path) {
    // Set before PNG_IMAGE_SIZE, which works out the buffer size from the format: one byte per
    // pixel here. Since this format has no alpha, libpng blends transparent pixels onto the
    // background given below. The stride of 0 means rows packed without gaps, as to_grey expects.
    r.image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> grey(PNG_IMAGE_SIZE(r.image));
    png_color background{0, 0, 0};
    if (png_image_finish_read(&r.image, &background, grey.data(), 0, nullptr) == 0) {
        throw ToolError(path + ": damaged PNG (" + r.image.message + ")");
    }
    return grey;
}

// ---- JPEG ----

// libjpeg reports errors through error_exit, which must not return: it
// jumps back to the setjmp of the step that called the library. The steps
// below hold no object with a destructor, so the jump skips none.
struct JpegErrors {
    // Has to stay the first member: libjpeg only knows the address of mgr, and the callbacks cast
    // it back to the whole JpegErrors.
    jpeg_error_mgr mgr{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
};

// Formats the message before jumping, while the library's error details are still in place; the
// step that returns false leaves it for the caller to read.
[[noreturn]] void jpeg_fail(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// A warning (corrupt data, a premature end) would leave grey rows in the
// picture: the image counts as damaged.
void jpeg_warning(j_common_ptr info, int level) {
    // libjpeg passes -1 for warnings and 0 or more for trace messages, which are dropped.
    if (level < 0) {
        jpeg_fail(info);
    }
}

// A progressive file can hold any number of scans, each decoded over the
// whole picture: past this many the file is refused.
constexpr int kMaxJpegScans = 256;

void jpeg_scan_limit(j_common_ptr info) {
    if (info->is_decompressor) {
        const auto* d = reinterpret_cast<j_decompress_ptr>(info);
        // Scan 256 still passes and scan 257 ends the decoding, through the same jump as a library
        // error.
        if (d->input_scan_number > kMaxJpegScans) {
            auto* errors = reinterpret_cast<JpegErrors*>(info->err);
            std::snprintf(errors->message, sizeof errors->message, "more than %d scans",
                          kMaxJpegScans);
            std::longjmp(errors->jump, 1);
        }
    }
}

// Owns one decompressor and the callbacks it points to. info.err and info.progress point into this
// same object, so it must not be copied or moved.
struct JpegReader {
    jpeg_decompress_struct info{};
    JpegErrors errors;
    jpeg_progress_mgr progress{};
    bool created = false;
    JpegReader() {
        // jpeg_std_error fills in every handler, so the two replacements have to come after it.
        info.err = jpeg_std_error(&errors.mgr);
        errors.mgr.error_exit = &jpeg_fail;
        errors.mgr.emit_message = &jpeg_warning;
        progress.progress_monitor = &jpeg_scan_limit;
    }
    ~JpegReader() {
        if (created) {
            jpeg_destroy_decompress(&info);
        }
    }
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;
};

// Reads the header; false after a libjpeg error (errors.message says why).
bool jpeg_header_step(JpegReader& r, std::FILE* file) {
    // Each step calls setjmp anew, because a jump buffer is only valid while the function that set
    // it is still running.
    if (setjmp(r.errors.jump) != 0) {
        return false;
    }
    jpeg_create_decompress(&r.info);
    r.created = true;
    // Assigned after jpeg_create_decompress, which clears the struct except for a few fields such
    // as err; set earlier, the scan limit would be lost.
    r.info.progress = &r.progress;
    jpeg_stdio_src(&r.info, file);
    jpeg_read_header(&r.info, TRUE);
    return true;
}

// Decodes every row as 8-bit luma into out (width * height bytes).
bool jpeg_pixels_step(JpegReader& r, std::uint8_t* out) {
    if (setjmp(r.errors.jump) != 0) {
        return false;
    }
    // Takes effect only between jpeg_read_header, which chooses a default, and
    // jpeg_start_decompress. The output dimensions used below are valid from the latter on and
    // equal the header's, as no scaling is asked for.
    r.info.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&r.info);
    while (r.info.output_scanline < r.info.output_height) {
        // Rows are packed: at a width of 640, scanline 2 starts at byte 1280.
        JSAMPROW row = out + static_cast<std::size_t>(r.info.output_scanline) * r.info.output_width;
        jpeg_read_scanlines(&r.info, &row, 1);
    }
    jpeg_finish_decompress(&r.info);
    return true;
}

void jpeg_begin(JpegReader& r, std::FILE* file, const std::string& path) {
    if (!jpeg_header_step(r, file)) {
        throw ToolError(path + ": damaged JPEG (" + r.errors.message + ")");
    }
}

// ---- both ----

ImageHeader header_of(const PngReader& r) {
    // The unsigned dimensions are capped before the cast, so a huge width stays huge and fails the
    // size check instead of turning negative.
    return {ImageFormat::png, static_cast<int>(std::min<png_uint_32>(r.image.width, INT32_MAX)),
            static_cast<int>(std::min<png_uint_32>(r.image.height, INT32_MAX))};
}

ImageHeader header_of(const JpegReader& r) {
    return {ImageFormat::jpeg, static_cast<int>(r.info.image_width),
            static_cast<int>(r.info.image_height)};
}

// Maps 0 to 0.0 and 255 to 1.0. levels must hold width * height bytes, since pixels takes its size
// from it and GreyImage::at trusts the dimensions.
GreyImage to_grey(int width, int height, const std::vector<std::uint8_t>& levels) {
    GreyImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(levels.size());
    std::transform(levels.begin(), levels.end(), out.pixels.begin(),
                   [](std::uint8_t v) { return static_cast<float>(v) / 255.0f; });
    return out;
}

}  // namespace

ImageHeader read_image_header(const std::string& path) {
    ImageFormat format{};
    File file = open_image(path, format);
    if (format == ImageFormat::png) {
        PngReader r;
        png_begin(r, file.get(), path);
        return header_of(r);
    }
    JpegReader r;
    jpeg_begin(r, file.get(), path);
    return header_of(r);
}

void check_image_size(const std::string& path, const ImageHeader& header, const ImageLimit& limit) {
    // A caller's limit is forced into 1..kMaxImageEdge, so it can tighten the absolute cap but not
    // lift it.
    const int edge = std::clamp(limit.max_edge, 1, kMaxImageEdge);
    if (header.width <= 0 || header.height <= 0) {
        throw ToolError(path + ": empty image (" + std::to_string(header.width) + "x" +
                        std::to_string(header.height) + " pixels)");
    }
    if (header.width > edge || header.height > edge) {
        // Past the absolute cap no option helps: that is the message then.
        const bool capped = header.width > kMaxImageEdge || header.height > kMaxImageEdge;
        // With max_edge 1024, a 2000x500 image is told about 1024x1024 and the caller's why; a
        // 9000x100 image is told about 8192x8192 and the general wording.
        const int shown = capped ? kMaxImageEdge : edge;
        const std::string why = !capped && edge < kMaxImageEdge && !limit.why.empty()
                                    ? limit.why
                                    : std::string("that any image is read at");
        throw ToolError(path + ": " + std::to_string(header.width) + "x" +
                        std::to_string(header.height) + " pixels, larger than the " +
                        std::to_string(shown) + "x" + std::to_string(shown) + " " + why);
    }
}

GreyImage read_grey_image(const std::string& path, const ImageLimit& limit) {
    ImageFormat format{};
    // Declared before the reader, so it is closed after the reader is destroyed.
    File file = open_image(path, format);
    if (format == ImageFormat::png) {
        PngReader r;
        png_begin(r, file.get(), path);
        const ImageHeader header = header_of(r);
        check_image_size(path, header, limit);
        return to_grey(header.width, header.height, png_pixels(r, path));
    }
    JpegReader r;
    jpeg_begin(r, file.get(), path);
    const ImageHeader header = header_of(r);
    check_image_size(path, header, limit);
    // Sized from the header that has just passed the check, so it takes at most 8192 * 8192 bytes,
    // 64 MiB.
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(header.width) *
                                   static_cast<std::size_t>(header.height));
    if (!jpeg_pixels_step(r, grey.data())) {
        throw ToolError(path + ": damaged JPEG (" + r.errors.message + ")");
    }
    return to_grey(header.width, header.height, grey);
}

GreyImage read_grey_png(const std::string& path) {
    return read_grey_image(path);
}

void write_grey_png(const std::string& path, const GreyImage& image) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height);
    // cairo returns an error surface rather than null, so the status has to be asked for, and even
    // a failed surface is destroyed.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        throw ToolError(path + ": cannot make an image of " + std::to_string(image.width) + "x" +
                        std::to_string(image.height));
    }
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    // Rows may be padded, so they are stepped by stride in bytes and not by width.
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < image.height; ++y) {
        auto* row =
            reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < image.width; ++x) {
            const float v = std::clamp(image.at(x, y), 0.0f, 1.0f);
            // Rounds to the nearest level: 0.5 gives 127.5, then 128, and the pixel 0xff808080.
            const auto g = static_cast<std::uint32_t>(std::lround(v * 255.0f));
            row[x] = 0xff000000u | (g << 16) | (g << 8) | g;
        }
    }
    // Tells cairo that the pixels were changed behind its back; it pairs with the flush before the
    // direct access.
    cairo_surface_mark_dirty(surface);
    const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    // Released before the throw below, as nothing else owns the surface.
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        throw ToolError(path + ": cannot write PNG (" + cairo_status_to_string(status) + ")");
    }
}

}  // namespace zt
