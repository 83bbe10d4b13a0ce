// The image readers: PNG and JPEG told apart by their bytes, JPEG grey
// levels, damaged files, and pictures too large refused from their headers
// before a pixel is decoded.
#include "image_io.h"

#include <gtest/gtest.h>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "errors.h"
#include "fixtures.h"

namespace zt {
namespace {

using test::TempDir;

void write_grey_jpeg(const std::string& path, int width, int height,
                     const std::vector<std::uint8_t>& levels, int quality) {
    std::vector<float> v;
    for (const std::uint8_t l : levels) {
        v.push_back(static_cast<float>(l) / 255.0f);
    }
    test::write_grey_jpeg(path, width, height, v, quality);
}

// A colour JPEG whose pixel (x, y) is the grey rgb(x, y) * (1, 1, 1)
// tinted by (tint, 0, -tint) levels, which luma weighs 0.299 and 0.114.
void write_colour_jpeg(const std::string& path, int width, int height, int tint) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, f);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 98, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < width; ++x) {
            const int g = 64 + x;
            row[3 * static_cast<std::size_t>(x)] = static_cast<JSAMPLE>(g + tint);
            row[3 * static_cast<std::size_t>(x) + 1] = static_cast<JSAMPLE>(g);
            row[3 * static_cast<std::size_t>(x) + 2] = static_cast<JSAMPLE>(g - tint);
        }
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&info, &p, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(f);
}

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

std::string chunk(const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc);
}

// A valid 8-bit grey PNG of edge x edge zero pixels: a few hundred
// kilobytes that decode to edge * edge bytes.
std::string zero_png(int edge) {
    z_stream z{};
    deflateInit(&z, 9);
    const std::vector<Bytef> row(static_cast<std::size_t>(edge) + 1, 0);  // filter byte + pixels
    std::string idat;
    std::vector<Bytef> out(1 << 16);
    for (int y = 0; y < edge; ++y) {
        z.next_in = const_cast<Bytef*>(row.data());
        z.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 == edge ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            idat.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    const std::string ihdr = be32(static_cast<std::uint32_t>(edge)) +
                             be32(static_cast<std::uint32_t>(edge)) +
                             std::string("\x08\x00\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) +
           chunk("IEND", "");
}

std::vector<std::uint8_t> ramp(int width, int height) {
    std::vector<std::uint8_t> v;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            v.push_back(static_cast<std::uint8_t>((x * 255) / (width - 1)));
        }
    }
    return v;
}

TEST(ImageRead, JpegGivesItsGreyLevelsWhateverTheName) {
    TempDir dir;
    const int w = 64, h = 48;
    const std::vector<std::uint8_t> levels = ramp(w, h);
    // A JPEG named .png and a PNG named .jpg: the bytes decide.
    write_grey_jpeg(dir.file("ramp.png"), w, h, levels, 98);
    GreyImage png{w, h, {}};
    for (const std::uint8_t v : levels) {
        png.pixels.push_back(static_cast<float>(v) / 255.0f);
    }
    write_grey_png(dir.file("ramp.jpg"), png);
    EXPECT_EQ(read_image_header(dir.file("ramp.png")).format, ImageFormat::jpeg);
    EXPECT_EQ(read_image_header(dir.file("ramp.jpg")).format, ImageFormat::png);
    for (const char* name : {"ramp.png", "ramp.jpg"}) {
        SCOPED_TRACE(name);
        const GreyImage img = read_grey_image(dir.file(name));
        ASSERT_EQ(img.width, w);
        ASSERT_EQ(img.height, h);
        double worst = 0.0;
        for (std::size_t i = 0; i < levels.size(); ++i) {
            worst = std::max(worst, std::fabs(img.pixels[i] * 255.0 - levels[i]));
        }
        // Quality 98 moves a smooth ramp by a few levels at most.
        EXPECT_LE(worst, 4.0);
    }
}

TEST(ImageRead, ColourJpegBecomesLuma) {
    TempDir dir;
    // Grey 64 + x tinted by (+40, 0, -40): luma 0.299 * 40 - 0.114 * 40 =
    // 7.4 levels above the grey.
    write_colour_jpeg(dir.file("c.jpg"), 128, 16, 40);
    const GreyImage img = read_grey_image(dir.file("c.jpg"));
    ASSERT_EQ(img.width, 128);
    ASSERT_EQ(img.height, 16);
    for (const int x : {8, 40, 100}) {
        EXPECT_NEAR(img.at(x, 8) * 255.0, 64 + x + 7.4, 3.0) << x;
    }
}

TEST(ImageRead, DamagedOrTooLargeImagesGiveOneLineErrors) {
    TempDir dir;
    write_grey_jpeg(dir.file("ok.jpg"), 64, 64, ramp(64, 64), 90);
    const std::string good = test::read_file(dir.file("ok.jpg"));
    test::write_file(dir.file("cut.jpg"), good.substr(0, good.size() / 2));
    test::write_file(dir.file("head.jpg"), good.substr(0, 40));
    write_grey_jpeg(dir.file("wide.jpg"), 300, 20, ramp(300, 20), 90);
    struct Case {
        std::string name;
        ImageLimit limit;
        const char* message;
    } cases[] = {
        {"cut.jpg", {}, "cut.jpg: damaged JPEG"},
        {"head.jpg", {}, "head.jpg: damaged JPEG"},
        {"dir", {}, "not a regular file"},
        {"wide.jpg",
         {256, "read with --size 128"},
         "wide.jpg: 300x20 pixels, larger than the 256x256 read with --size 128"},
    };
    std::filesystem::create_directory(dir.file("dir"));
    for (const auto& c : cases) {
        try {
            read_grey_image(dir.file(c.name), c.limit);
            ADD_FAILURE() << c.name << " read";
        } catch (const ToolError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        }
    }
}

// A 16384 x 16384 PNG of zeros (256 MiB of pixels, 1 GiB as floats) is
// refused from its header: in a child process, which must end quickly and
// without growing.
TEST(ImageRead, APngBombIsRefusedBeforeDecoding) {
    TempDir dir;
    const std::string bomb = zero_png(16384);
    ASSERT_LT(bomb.size(), 2u << 20);
    test::write_file(dir.file("bomb.png"), bomb);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int status = 2;
        try {
            read_grey_image(dir.file("bomb.png"));
        } catch (const ToolError& e) {
            status = std::string(e.what()).find("16384x16384 pixels, larger than the 8192x8192") !=
                             std::string::npos
                         ? 0
                         : 1;
        }
        _exit(status);
    }
    int status = 0;
    rusage child{};
    ASSERT_EQ(wait4(pid, &status, 0, &child), pid);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "not refused with the size message";
    EXPECT_LT(seconds, 10.0);
    // ru_maxrss in KiB; the child starts with the parent's pages.
    EXPECT_LT(child.ru_maxrss, before.ru_maxrss + 100 * 1024) << "decoded before refusing";
}

}  // namespace
}  // namespace zt
