// program_image.h - board program image files (dsp/*.out).
//
// An image is a small text file:
//
//   VIZI-BOARD-PROGRAM 1
//   name brelmo
//   heap 0x00010000
//   symbol _data0 0x00003700
//   ...
//   end
//
// Blank lines and lines starting with '#' are ignored. `heap` is the first
// byte the board program may use for its data areas and tables; each symbol
// names the board address of one word. The closing `end` guards against a
// truncated file.
#ifndef VIZI_EMU_PROGRAM_IMAGE_H
#define VIZI_EMU_PROGRAM_IMAGE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vizi::emu {

struct ProgramImage {
    std::string name;
    std::uint32_t heap = 0;
    std::map<std::string, std::uint32_t, std::less<>> symbols;

    std::optional<std::uint32_t> symbol(std::string_view n) const {
        auto it = symbols.find(n);
        if (it == symbols.end()) {
            return std::nullopt;
        }
        return it->second;
    }
};

// The words every board program image must name.
inline constexpr const char* kRequiredSymbols[] = {"_data0",   "_data1",  "_data_2d", "_fildata",
                                                   "_windata", "_cnsscl", "_outscl",  "_areano"};

// Parses image text; on failure returns nullopt and says why in error.
std::optional<ProgramImage> parse_image(std::string_view text, std::string& error);

// Reads and parses the file at path (backslashes count as folder separators
// outside Windows).
std::optional<ProgramImage> read_image(const char* path, std::string& error);

// Checks that the image fits a board of memory_bytes: every required symbol
// present, word-aligned, outside the mailbox and below the heap, the heap
// inside memory.
bool image_fits(const ProgramImage& image, std::uint64_t memory_bytes, std::string& error);

// The path as the host file system spells it.
std::string host_path(const char* path);

}  // namespace vizi::emu

#endif
