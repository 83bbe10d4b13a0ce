/*
 * Turns results into text: JSON built up in a string, tables padded into columns, single numbers
 * formatted, and a progress line drawn on stderr. The JSON calls build on one prefix step, which
 * places the comma, line break, indentation and key from a stack holding one flag per open
 * container, so each begin call needs its matching end call. String values and keys pass through
 * the same quoting, which checks non-ASCII bytes as UTF-8. Progress redraws one terminal line in
 * place and erases it when finished or destroyed.
 */
#include "output.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "errors.h"

namespace zt {

namespace {

// The length of the well-formed UTF-8 sequence at the start of s, or 0:
// no overlong forms, no surrogates, nothing beyond U+10FFFF.
std::size_t utf8_length(std::string_view s) {
    // The cast matters where char is signed: a byte such as 0xe9 would otherwise compare as
    // negative. byte(0) is read unchecked, so s must not be empty.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    unsigned char low = 0x80, high = 0xbf;  // the second byte's range
    // Leads 0xc0 and 0xc1 are left out because they could only begin overlong forms of ASCII
    // characters.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        // Only the second byte's range depends on the lead. After 0xe0 it starts at 0xa0, since e0
        // a0 80 is U+0800, the first character that needs three bytes; after 0xed it stops at
        // 0x9f, just below the surrogates at U+D800.
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    // The size is tested first, so a sequence cut off at the end of s is refused without reading
    // past it.
    if (s.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xbf) {
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string Json::quote(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
                    out += buf;
                } else if (static_cast<unsigned char>(c) < 0x80) {
                    out += c;
                } else if (const std::size_t n = utf8_length(s.substr(i)); n > 0) {
                    out.append(s.substr(i, n));
                    // The loop's own ++i steps over the last byte of the sequence.
                    i += n - 1;
                } else {
                    // A byte that is not UTF-8 (a file name in another
                    // encoding) becomes U+FFFD, the replacement character.
                    out += "\xef\xbf\xbd";
                }
        }
    }
    return out + "\"";
}

// The back of first_ is true until the innermost container gets its first member, which is what
// suppresses the comma there. Indentation is two spaces per open container, so a member at depth 2
// starts after four. Array elements pass an empty key and get no name.
void Json::prefix(std::string_view key) {
    if (!first_.empty()) {
        if (!first_.back()) {
            text_ += ",";
        }
        first_.back() = false;
        text_ += '\n';
        text_.append(2 * first_.size(), ' ');
    }
    if (!key.empty()) {
        text_ += quote(key) + ": ";
    }
}

Json& Json::begin_object(std::string_view key) {
    prefix(key);
    text_ += "{";
    first_.push_back(true);
    return *this;
}

Json& Json::end_object() {
    first_.pop_back();
    text_ += '\n';
    text_.append(2 * first_.size(), ' ');
    text_ += '}';
    // An empty stack means the outermost object was closed, so the text ends with a newline.
    if (first_.empty()) {
        text_ += "\n";
    }
    return *this;
}

Json& Json::begin_array(std::string_view key) {
    prefix(key);
    text_ += "[";
    first_.push_back(true);
    return *this;
}

Json& Json::end_array() {
    first_.pop_back();
    text_ += '\n';
    text_.append(2 * first_.size(), ' ');
    text_ += ']';
    return *this;
}

Json& Json::value(std::string_view key, double v) {
    prefix(key);
    // JSON has no notation for NaN or infinity. Nine significant digits are enough to restore any
    // float32 exactly, though not every double.
    if (std::isfinite(v)) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.9g", v);
        text_ += buf;
    } else {
        text_ += "null";
    }
    return *this;
}

Json& Json::value(std::string_view key, long long v) {
    prefix(key);
    text_ += std::to_string(v);
    return *this;
}

Json& Json::value(std::string_view key, bool v) {
    prefix(key);
    text_ += v ? "true" : "false";
    return *this;
}

Json& Json::value(std::string_view key, std::string_view v) {
    prefix(key);
    text_ += quote(v);
    return *this;
}

// Widths are counted in bytes over the header and all rows, so the whole table must be present
// before the first line is printed. The header sets the number of columns: a shorter row is filled
// with blanks, and cells beyond the header are not printed.
void Table::print(std::ostream& out) const {
    std::vector<std::size_t> width(header_.size(), 0);
    for (std::size_t c = 0; c < header_.size(); ++c) {
        width[c] = header_[c].size();
        for (const auto& r : rows_) {
            if (c < r.size()) {
                width[c] = std::max(width[c], r[c].size());
            }
        }
    }
    const auto line = [&](const std::vector<std::string>& cells) {
        std::string text;
        for (std::size_t c = 0; c < header_.size(); ++c) {
            const std::string cell = c < cells.size() ? cells[c] : "";
            const std::string pad(width[c] - std::min(width[c], cell.size()), ' ');
            // The first column (a name) is left-aligned, numbers to the right.
            text += c == 0 ? cell + pad : pad + cell;
            text += c + 1 < header_.size() ? "  " : "";
        }
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        out << text << '\n';
    };
    line(header_);
    for (const auto& r : rows_) {
        line(r);
    }
}

std::string fmt(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

bool Progress::terminal() {
    return isatty(STDERR_FILENO) == 1;
}

Progress::Progress(std::string label, long long total, bool enabled)
    : label_(std::move(label)), total_(total), on_(enabled && terminal()) {}

Progress::~Progress() {
    finish();
}

void Progress::update(long long done) {
    if (!on_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // The first call draws at once because drawn_ is still false; later ones are dropped until 100
    // ms have passed since the last drawing.
    if (drawn_ && now - last_ < std::chrono::milliseconds(100)) {
        return;
    }
    last_ = now;
    drawn_ = true;
    if (total_ > 0) {
        // The percentage is capped but the count is not: 12 done of 10 shows 12/10 (100%).
        const double pct = 100.0 * static_cast<double>(std::min(done, total_)) / total_;
        std::fprintf(stderr, "\r%s: %lld/%lld (%3.0f%%)", label_.c_str(), done, total_, pct);
    } else {
        std::fprintf(stderr, "\r%s: %lld", label_.c_str(), done);
    }
    std::fflush(stderr);
}

void Progress::finish() {
    // Carriage return plus the erase-to-end-of-line sequence clears the drawn text. Resetting
    // drawn_ makes a second call, such as the destructor's, print nothing.
    if (on_ && drawn_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
    drawn_ = false;
}

}  // namespace zt
