/*
 * Turns the text of a board program image into a ProgramImage and checks it against a board's
 * memory. read_image loads the file and hands its bytes to parse_image, which goes through them
 * line by line using views and copies out what it keeps. Parsing judges the text alone; the memory
 * size, the mailbox and the required symbols matter only in image_fits, so an image has to pass
 * both. A failure returns nullopt or false with the reason in error, and read_image puts the path
 * in front of the parser's reason.
 */
#include "program_image.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "mailbox.h"

namespace vizi::emu {
namespace {

constexpr std::size_t kMaxImageBytes = 64 * 1024;

// Stripping '\r' as well lets files with CRLF line ends parse. A blank line gives an empty view.
std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// Splits a line into whitespace-separated fields.
std::vector<std::string_view> fields(std::string_view line) {
    // The views point into the caller's text and must not outlive it.
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') {
            ++j;
        }
        // False only when trailing blanks ran to the end of the line, so no empty field is stored.
        if (j > i) {
            out.push_back(line.substr(i, j - i));
        }
        i = j;
    }
    return out;
}

// Needs the 0x prefix and at least one digit. from_chars reports overflow, so 0x100000000 is
// refused, and the ptr check refuses trailing characters, as in 0x12G.
std::optional<std::uint32_t> parse_address(std::string_view s) {
    if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) {
        return std::nullopt;
    }
    std::uint32_t v = 0;
    const char* end = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(s.data() + 2, end, v, 16);
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return v;
}

}  // namespace

// The flags record which parts have been seen: magic must come first, heap and end are required,
// name is optional, and name, heap or a symbol given twice is an error.
std::optional<ProgramImage> parse_image(std::string_view text, std::string& error) {
    ProgramImage image;
    bool magic = false;
    bool name = false;
    bool heap = false;
    bool end = false;
    std::size_t line_no = 0;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string_view raw = text.substr(0, nl);
        // A last line without '\n' leaves text empty, which ends the loop.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // Counted before blank and comment lines are skipped, so error messages match the file's
        // real line numbers.
        ++line_no;
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto where = "line " + std::to_string(line_no) + ": ";
        if (end) {
            error = where + "text after 'end'";
            return std::nullopt;
        }
        // line is trimmed and not empty, so there is at least one field and f[0] exists.
        const auto f = fields(line);
        if (!magic) {
            if (f.size() != 2 || f[0] != "VIZI-BOARD-PROGRAM" || f[1] != "1") {
                error = where + "not a board program image (expected 'VIZI-BOARD-PROGRAM 1')";
                return std::nullopt;
            }
            magic = true;
        } else if ((f[0] == "name" || f[0] == "heap") && f.size() == 2 &&
                   (f[0] == "name" ? name : heap)) {
            error = where + std::string(f[0]) + " given twice";
            return std::nullopt;
        } else if (f[0] == "name" && f.size() == 2) {
            image.name = std::string(f[1]);
            name = true;
        } else if (f[0] == "heap" && f.size() == 2) {
            const auto a = parse_address(f[1]);
            if (!a) {
                error = where + "bad heap address '" + std::string(f[1]) + "'";
                return std::nullopt;
            }
            image.heap = *a;
            heap = true;
        } else if (f[0] == "symbol" && f.size() == 3) {
            const auto a = parse_address(f[2]);
            if (!a) {
                error = where + "bad address '" + std::string(f[2]) + "'";
                return std::nullopt;
            }
            // emplace leaves an existing entry alone and returns false, which exposes the
            // duplicate.
            if (!image.symbols.emplace(std::string(f[1]), *a).second) {
                error = where + "symbol " + std::string(f[1]) + " defined twice";
                return std::nullopt;
            }
        } else if (f[0] == "end" && f.size() == 1) {
            end = true;
        } else {
            // Known keywords with the wrong number of fields end up here too, such as "heap" with
            // no address.
            error = where + "unknown line '" + std::string(line) + "'";
            return std::nullopt;
        }
    }
    // Also the result for a text of nothing but blanks and comments.
    if (!magic) {
        error = "empty file";
        return std::nullopt;
    }
    if (!heap) {
        error = "no heap line";
        return std::nullopt;
    }
    if (!end) {
        error = "no closing 'end' line (truncated?)";
        return std::nullopt;
    }
    return image;
}

// path must not be null, as std::string is built from it directly.
std::string host_path(const char* path) {
    std::string p(path);
#if !defined(_WIN32)
    for (char& c : p) {
        if (c == '\\') {
            c = '/';
        }
    }
#endif
    return p;
}

std::optional<ProgramImage> read_image(const char* path, std::string& error) {
    const std::string p = host_path(path);
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (f == nullptr) {
        error = "cannot open " + p;
        return std::nullopt;
    }
    // One byte over the limit, so an oversized file shows itself: 65536 bytes pass, a 65537th is
    // refused.
    std::string text(kMaxImageBytes + 1, '\0');
    const std::size_t got = std::fread(text.data(), 1, text.size(), f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error = "cannot read " + p;
        return std::nullopt;
    }
    if (got > kMaxImageBytes) {
        error = p + ": larger than a board program image can be";
        return std::nullopt;
    }
    // Cuts off the zero padding, which would otherwise be parsed as text.
    text.resize(got);
    auto image = parse_image(text, error);
    if (!image) {
        error = p + ": " + error;
    }
    return image;
}

bool image_fits(const ProgramImage& image, std::uint64_t memory_bytes, std::string& error) {
    if (image.heap >= memory_bytes) {
        error = "heap lies outside board memory";
        return false;
    }
    for (const char* name : kRequiredSymbols) {
        const auto a = image.symbol(name);
        if (!a) {
            error = std::string("symbol ") + name + " missing";
            return false;
        }
        // The sum is taken in 64 bits because 0xFFFFFFFC + 4 would wrap to 0 in 32 and pass as
        // below the heap. The word may touch its neighbours: with heap 0x10000, 0xFFFC is the last
        // one allowed, and 0x35FC and 0x3620 both just clear the mailbox.
        if (*a % 4 != 0 || *a + std::uint64_t{4} > image.heap ||
            (*a + std::uint64_t{4} > kMailboxBegin && *a < kMailboxEnd)) {
            error = std::string("symbol ") + name +
                    " must be a word-aligned address below the heap and outside the mailbox";
            return false;
        }
    }
    return true;
}

}  // namespace vizi::emu
