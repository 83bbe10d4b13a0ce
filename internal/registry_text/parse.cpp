// The registry export syntax parsed (registry_text.h).
#include <cstring>
#include <utility>

#include "registry_text/registry_text.h"

namespace zadador::registry::text {
namespace {

constexpr const char* kOldHeader = "REGEDIT4";

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The physical lines of a text, one at a time, trimmed.
class Lines {
  public:
    explicit Lines(std::string_view text) : rest_(text) {}

    bool Next(std::string_view& line) {
        if (rest_.empty()) {
            return false;
        }
        const std::size_t end = rest_.find('\n');
        line = Trim(rest_.substr(0, end));
        rest_ = end == std::string_view::npos ? std::string_view{} : rest_.substr(end + 1);
        ++number_;
        return true;
    }

    std::size_t number() const { return number_; }

  private:
    std::string_view rest_;
    std::size_t number_ = 0;
};

// Parses a quoted text at the start of s, escapes resolved; s then starts
// after the closing quote.
bool ParseQuoted(std::string_view& s, std::string& out) {
    if (s.empty() || s.front() != '"') {
        return false;
    }
    out.clear();
    for (std::size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return true;
        }
        if (c == '\\') {
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) {
                return false;
            }
            ++i;
        }
        out.push_back(s[i]);
    }
    return false;
}

bool ParseHexNumber(std::string_view s, std::uint32_t& out) {
    if (s.empty() || s.size() > 8) {
        return false;
    }
    out = 0;
    for (const char c : s) {
        const int d = HexDigit(c);
        if (d < 0) {
            return false;
        }
        out = out * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
}

bool ParseHexBytes(std::string_view s, std::vector<unsigned char>& out) {
    out.clear();
    s = Trim(s);
    if (s.empty()) {
        return true;
    }
    while (true) {
        const std::size_t comma = s.find(',');
        const std::string_view item = Trim(s.substr(0, comma));
        if (item.size() != 2 || HexDigit(item[0]) < 0 || HexDigit(item[1]) < 0) {
            return false;
        }
        out.push_back(static_cast<unsigned char>(HexDigit(item[0]) * 16 + HexDigit(item[1])));
        if (comma == std::string_view::npos) {
            return true;
        }
        s.remove_prefix(comma + 1);
    }
}

// Parses the text after '=': one value of any type, taking the continuation
// lines of a hex list from lines. A deletion ("-") gives false in keep.
bool ParseValue(std::string_view s, Lines& lines, Value& value, bool& keep, const char*& why) {
    keep = true;
    s = Trim(s);
    if (s == "-") {
        keep = false;
        return true;
    }
    if (!s.empty() && s.front() == '"') {
        std::string quoted;
        if (!ParseQuoted(s, quoted)) {
            why = "malformed quoted text";
            return false;
        }
        if (!Trim(s).empty()) {
            why = "text after the quoted value";
            return false;
        }
        value.type = 1;
        value.data.assign(quoted.begin(), quoted.end());
        value.data.push_back(0);
        return true;
    }
    const std::size_t colon = s.find(':');
    if (colon == std::string_view::npos) {
        why = "value without a type";
        return false;
    }
    const std::string_view kind = s.substr(0, colon);
    const std::string_view rest = s.substr(colon + 1);
    if (EqualNoCase(kind, "dword")) {
        std::uint32_t number = 0;
        if (!ParseHexNumber(Trim(rest), number)) {
            why = "malformed dword";
            return false;
        }
        value.type = 4;
        value.data.resize(4);
        for (int i = 0; i < 4; ++i) {
            value.data[static_cast<std::size_t>(i)] = static_cast<unsigned char>(number >> (8 * i));
        }
        return true;
    }
    if (EqualNoCase(kind, "hex")) {
        value.type = 3;
    } else if (kind.size() > 5 && EqualNoCase(kind.substr(0, 4), "hex(") && kind.back() == ')') {
        if (!ParseHexNumber(kind.substr(4, kind.size() - 5), value.type)) {
            why = "malformed hex type";
            return false;
        }
    } else {
        why = "unknown value type";
        return false;
    }
    // The list continues while its line ends with a backslash.
    std::string list(rest);
    std::string_view next;
    while (!list.empty() && list.back() == '\\') {
        list.pop_back();
        if (!lines.Next(next)) {
            break;
        }
        list.append(next);
    }
    if (!ParseHexBytes(list, value.data)) {
        why = "malformed hex list";
        return false;
    }
    return true;
}

// Removes the key name and every key below it.
void DeleteKey(Document& doc, std::string_view name) {
    if (auto it = doc.keys.find(name); it != doc.keys.end()) {
        doc.keys.erase(it);
    }
    std::string prefix(name);
    prefix += '\\';
    auto it = doc.keys.lower_bound(prefix);
    while (it != doc.keys.end() && it->first.size() >= prefix.size() &&
           EqualNoCase(std::string_view(it->first).substr(0, prefix.size()), prefix)) {
        it = doc.keys.erase(it);
    }
}

// Refuses a text too long or holding a NUL byte (line says where; 0 for the
// whole text), and passes over a UTF-8 byte order mark.
bool CheckText(std::string_view& text, std::size_t& line, const char*& why) {
    if (text.size() > kMaxTextBytes) {
        line = 0;
        why = "longer than 1 MiB";
        return false;
    }
    if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
        why = "NUL byte";
        line = 1;
        for (const char c : text.substr(0, text.find('\0'))) {
            line += c == '\n' ? 1 : 0;
        }
        return false;
    }
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    return true;
}

// A "[KEY]" or "[-KEY]" line: the key that the values below belong to
// (null after a deletion).
bool ParseKeyLine(std::string_view s, Document& doc, Key*& current, const char*& why) {
    if (s.size() < 3 || s.back() != ']') {
        why = "malformed key line";
        return false;
    }
    const std::string_view name = s.substr(1, s.size() - 2);
    if (name.front() != '-') {
        current = &doc.Add(name);
        return true;
    }
    if (name.size() == 1) {
        why = "deletion of no key";
        return false;
    }
    DeleteKey(doc, name.substr(1));
    current = nullptr;
    return true;
}

// A "name"=VALUE or @=VALUE line, set in (or deleted from) current; checked
// but dropped when no key is current.
bool ParseValueLine(std::string_view s, Lines& lines, Key* current, const char*& why) {
    std::string name;
    if (s.front() == '@') {
        s.remove_prefix(1);
    } else if (!ParseQuoted(s, name)) {
        why = "malformed value name";
        return false;
    }
    s = Trim(s);
    if (s.empty() || s.front() != '=') {
        why = "no '=' after the value name";
        return false;
    }
    Value value;
    bool keep = true;
    if (!ParseValue(s.substr(1), lines, value, keep, why)) {
        return false;
    }
    if (current == nullptr) {
        return true;
    }
    if (keep) {
        current->values.insert_or_assign(std::move(name), std::move(value));
    } else if (auto it = current->values.find(name); it != current->values.end()) {
        current->values.erase(it);
    }
    return true;
}

bool ParseLines(std::string_view text, Document& doc, std::size_t& line, const char*& why) {
    if (!CheckText(text, line, why)) {
        return false;
    }
    Lines lines(text);
    bool sawHeader = false;
    Key* current = nullptr;
    std::string_view s;
    while (lines.Next(s)) {
        line = lines.number();
        if (s.empty() || s.front() == ';') {
            continue;
        }
        if (!sawHeader) {
            if (s != kTextHeader && s != kOldHeader) {
                why = "not a registry export header";
                return false;
            }
            sawHeader = true;
        } else if (s.front() == '[' ? !ParseKeyLine(s, doc, current, why)
                                    : !ParseValueLine(s, lines, current, why)) {
            return false;
        }
    }
    if (!sawHeader) {
        line = 0;
        why = "no registry export header";
        return false;
    }
    return true;
}

}  // namespace

bool Parse(std::string_view text, Document& doc, std::string* error) {
    doc.keys.clear();
    std::size_t line = 0;
    const char* why = "";
    if (ParseLines(text, doc, line, why)) {
        return true;
    }
    doc.keys.clear();
    if (error != nullptr) {
        *error = line == 0 ? std::string(why) : "line " + std::to_string(line) + ": " + why;
    }
    return false;
}

}  // namespace zadador::registry::text
