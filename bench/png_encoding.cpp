// png_encoding.cpp - what PNG encoding settings cost on the program's own
// figures. Each PNG named on the command line is decoded once into a cairo
// image (as the program holds its figures), then encoded into memory, round
// after round, by cairo's own writer and by libpng with each filter and zlib
// level, the order rotated every round. Printed per image and setting: the
// median over the rounds of time / cairo's time in the same round, and the
// size / cairo's size.
//
//     png_encoding ROUNDS FILE.png...
//
// The libpng path is the one tools/core/plot.cpp writes figures with.
#include <cairo.h>
#include <png.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Setting {
    std::string name;
    int filters = 0;  // libpng filter mask; -1: cairo's own writer
    int level = 0;
};

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<unsigned char>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

void append_png(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flush_png(png_structp) {}

bool encode(cairo_surface_t* image, const Setting& s, std::vector<unsigned char>& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    const int width = cairo_image_surface_get_width(image);
    const int height = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    png_set_write_fn(png, &out, &append_png, &flush_png);
    png_set_compression_level(png, s.level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, s.filters);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    if constexpr (std::endian::native == std::endian::little) {
        png_set_bgr(png);
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    } else {
        png_set_filler(png, 0, PNG_FILLER_BEFORE);
    }
    for (int y = 0; y < height; ++y) {
        png_write_row(png, data + static_cast<std::ptrdiff_t>(y) * stride);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: png_encoding ROUNDS FILE.png...\n");
        return 2;
    }
    const int rounds = std::max(1, std::atoi(argv[1]));
    std::vector<Setting> settings = {{"cairo", -1, 0}};
    const std::vector<std::pair<std::string, int>> filters = {{"none", PNG_FILTER_NONE},
                                                              {"sub", PNG_FILTER_SUB},
                                                              {"up", PNG_FILTER_UP},
                                                              {"paeth", PNG_FILTER_PAETH},
                                                              {"all", PNG_ALL_FILTERS}};
    for (const auto& [name, mask] : filters) {
        for (int level : {1, 2, 3, 6, 9}) {
            settings.push_back({name + " " + std::to_string(level), mask, level});
        }
    }
    std::printf("image\tsetting\ttime_ratio\ttime_spread\tsize_ratio\n");
    for (int f = 2; f < argc; ++f) {
        cairo_surface_t* image = cairo_image_surface_create_from_png(argv[f]);
        if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "%s: cannot read\n", argv[f]);
            return 1;
        }
        std::vector<std::vector<double>> ratios(settings.size());
        std::vector<std::size_t> sizes(settings.size());
        std::vector<double> seconds(settings.size());
        std::vector<unsigned char> out;
        for (int r = -1; r < rounds; ++r) {  // round -1 warms up, untimed
            for (std::size_t i = 0; i < settings.size(); ++i) {
                const std::size_t k = (i + static_cast<std::size_t>(r + 1)) % settings.size();
                out.clear();
                const auto t0 = std::chrono::steady_clock::now();
                const bool ok = settings[k].filters < 0
                                    ? cairo_surface_write_to_png_stream(image, &append, &out) ==
                                          CAIRO_STATUS_SUCCESS
                                    : encode(image, settings[k], out);
                const auto t1 = std::chrono::steady_clock::now();
                if (!ok) {
                    std::fprintf(stderr, "%s: %s failed\n", argv[f], settings[k].name.c_str());
                    return 1;
                }
                seconds[k] = std::chrono::duration<double>(t1 - t0).count();
                sizes[k] = out.size();
            }
            if (r >= 0) {
                for (std::size_t k = 0; k < settings.size(); ++k) {
                    ratios[k].push_back(seconds[k] / seconds[0]);
                }
            }
        }
        const std::string name = std::string(argv[f]).substr(std::string(argv[f]).rfind('/') + 1);
        for (std::size_t k = 0; k < settings.size(); ++k) {
            const auto [lo, hi] = std::minmax_element(ratios[k].begin(), ratios[k].end());
            std::printf("%s\t%s\t%.3f\t%.3f-%.3f\t%.3f\n", name.c_str(), settings[k].name.c_str(),
                        median(ratios[k]), *lo, *hi,
                        static_cast<double>(sizes[k]) / static_cast<double>(sizes[0]));
        }
        cairo_surface_destroy(image);
    }
    return 0;
}
