/*
 * Turns PNG files into float grey levels and back. Reading goes through libpng's simplified
 * interface, which does the colour conversion itself; writing fills a cairo image surface pixel by
 * pixel. The two directions share just the GreyImage layout, and a grey byte that is read and then
 * written keeps its value. Failures detected here leave as a ToolError that starts with the path,
 * after the library's own resources have been released.
 */
#include "image_io.h"

#include <cairo.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "errors.h"

namespace zt {

GreyImage read_grey_png(const std::string& path) {
    std::error_code ec;
    // With an error_code this overload does not throw; a query that fails counts as a missing
    // file.
    if (!std::filesystem::exists(path, ec)) {
        throw ToolError(path + ": no such file");
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) {
        throw ToolError(path + ": cannot open");
    }
    unsigned char signature[8] = {};
    // A file shorter than eight bytes is refused here as well, as not PNG rather than as damaged.
    if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
        png_sig_cmp(signature, 0, sizeof signature) != 0) {
        throw ToolError(path + ": unsupported image format (not a PNG file)");
    }
    std::rewind(file.get());

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_stdio(&image, file.get()) == 0) {
        const std::string why = image.message;
        png_image_free(&image);
        throw ToolError(path + ": damaged PNG (" + why + ")");
    }
    // Checked before the pixel buffer is sized from these numbers, which bounds it to 16384 x
    // 16384 bytes.
    if (image.width == 0 || image.height == 0 || image.width > kMaxImageEdge ||
        image.height > kMaxImageEdge) {
        png_image_free(&image);
        throw ToolError(path + ": image of " + std::to_string(image.width) + "x" +
                        std::to_string(image.height) + " pixels is empty or larger than " +
                        std::to_string(kMaxImageEdge) + "x" + std::to_string(kMaxImageEdge));
    }
    // Has to be set before PNG_IMAGE_SIZE, which takes the bytes per pixel from it, here one. As
    // the format has no alpha, libpng blends transparent parts onto the background passed below.
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> grey(PNG_IMAGE_SIZE(image));
    png_color background{0, 0, 0};
    // A row stride of 0 means rows packed without padding, the layout GreyImage::at() indexes.
    if (png_image_finish_read(&image, &background, grey.data(), 0, nullptr) == 0) {
        const std::string why = image.message;
        png_image_free(&image);
        throw ToolError(path + ": damaged PNG (" + why + ")");
    }
    GreyImage out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.pixels.resize(grey.size());
    std::transform(grey.begin(), grey.end(), out.pixels.begin(),
                   [](std::uint8_t v) { return static_cast<float>(v) / 255.0f; });
    png_image_free(&image);
    return out;
}

void write_grey_png(const std::string& path, const GreyImage& image) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height);
    // cairo returns an error surface rather than null, so the status has to be asked, and that
    // surface is destroyed like a good one.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        throw ToolError(path + ": cannot make an image of " + std::to_string(image.width) + "x" +
                        std::to_string(image.height));
    }
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < image.height; ++y) {
        // Rows lie stride bytes apart, which can be more than four bytes per pixel times the
        // width.
        auto* row =
            reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < image.width; ++x) {
            const float v = std::clamp(image.at(x, y), 0.0f, 1.0f);
            // Rounds to the nearest level: 0.5 gives 127.5 and so 128, where a plain cast would
            // give 127.
            const auto g = static_cast<std::uint32_t>(std::lround(v * 255.0f));
            row[x] = 0xff000000u | (g << 16) | (g << 8) | g;
        }
    }
    // cairo must be told that pixels were changed directly before it uses the surface again.
    cairo_surface_mark_dirty(surface);
    const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        throw ToolError(path + ": cannot write PNG (" + cairo_status_to_string(status) + ")");
    }
}

}  // namespace zt
