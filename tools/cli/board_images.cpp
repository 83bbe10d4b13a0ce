/*
 * Finds the board program images relative to the running executable, so the current directory
 * plays no part.
 */
#include "board_images.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace zt {
namespace {

std::string self_directory() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

}  // namespace

const char* image_name(int variant) {
    return variant == 0 ? "brelmo.out" : "rurozaz.out";
}

std::string find_images(int variant) {
    const std::string self = self_directory();
    if (self.empty()) {
        return {};
    }
    for (const char* rel : {"../dsp", "../share/zadador/dsp"}) {
        std::error_code ec;
        // weakly_canonical accepts a path that does not exist, so the test for the image file
        // decides; the build tree is tried first.
        const fs::path dir = fs::weakly_canonical(fs::path(self) / rel, ec);
        if (!ec && fs::is_regular_file(dir / image_name(variant), ec)) {
            return dir.string();
        }
    }
    return {};
}

}  // namespace zt
