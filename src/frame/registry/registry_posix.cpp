// The registry on Linux: a text file in the registry export syntax, named by
// the environment variable ZADADOR_REGISTRY or else the install's own file
// (default_location.h), and read afresh by every OpenKey.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\RIZEVA\ZadaDOR\Parameters]
//   "PATH"="/opt/zadador"
//   "TIMEOUT"=dword:00007530
//
// Key and value names compare case-insensitively. A value is "text" (with
// \\ for a backslash and \" for a quote; stored with its terminating zero, as a
// string value is), dword:XXXXXXXX, hex:bb,bb,... (binary) or hex(T):bb,...
// (bytes of type T); a trailing backslash continues a hex list on the next
// line. Lines starting with ';' are comments. A missing file or key cannot be
// opened, and neither can a file that does not follow this syntax.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "frame/registry/default_location.h"
#include "frame/registry/registry.h"

namespace zadador::registry {
namespace {

constexpr std::size_t kMaxFileBytes = 1 << 20;

struct Value {
    std::string name;
    std::uint32_t type = 0;
    std::vector<unsigned char> data;
};

// The one key that can be open at a time.
struct OpenedKey {
    bool open = false;
    std::vector<Value> values;
};

OpenedKey g_key;
std::uint32_t g_platformId = kPlatformNt;

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        const auto lx = (x >= 'A' && x <= 'Z') ? x + 32 : x;
        const auto ly = (y >= 'A' && y <= 'Z') ? y + 32 : y;
        if (lx != ly) {
            return false;
        }
    }
    return true;
}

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
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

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

// Parses the text after '=': one value of any type. A deletion ("-") gives
// false in keep, with the syntax still accepted.
bool ParseValue(std::string_view s, Value& value, bool& keep) {
    keep = true;
    s = Trim(s);
    if (s == "-") {
        keep = false;
        return true;
    }
    if (!s.empty() && s.front() == '"') {
        std::string text;
        if (!ParseQuoted(s, text) || !Trim(s).empty()) {
            return false;
        }
        value.type = kTypeString;
        value.data.assign(text.begin(), text.end());
        value.data.push_back(0);
        return true;
    }
    const std::size_t colon = s.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const std::string_view kind = s.substr(0, colon);
    const std::string_view rest = s.substr(colon + 1);
    if (EqualNoCase(kind, "dword")) {
        std::uint32_t number = 0;
        if (!ParseHexNumber(Trim(rest), number)) {
            return false;
        }
        value.type = kTypeDword;
        value.data.resize(4);
        std::memcpy(value.data.data(), &number, 4);
        return true;
    }
    if (EqualNoCase(kind, "hex")) {
        value.type = kTypeBinary;
        return ParseHexBytes(rest, value.data);
    }
    if (kind.size() > 5 && EqualNoCase(kind.substr(0, 4), "hex(") && kind.back() == ')') {
        return ParseHexNumber(kind.substr(4, kind.size() - 5), value.type) &&
               ParseHexBytes(rest, value.data);
    }
    return false;
}

bool ReadWholeFile(const char* path, std::string& text) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    text.resize(kMaxFileBytes + 1);
    const std::size_t got = std::fread(text.data(), 1, text.size(), file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    text.resize(got);
    return !failed && got <= kMaxFileBytes;
}

// Reads the file and collects the values of the key full. False when the
// file is missing, malformed or lacks the key.
bool LoadKey(const std::string& full, std::vector<Value>& values) {
    std::string text;
    if (!ReadWholeFile(RegistryFile().c_str(), text)) {
        return false;
    }
    std::string_view rest = text;
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") {
        rest.remove_prefix(3);
    }
    bool sawHeader = false;
    bool found = false;
    bool inKey = false;
    std::string logical;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        logical.assign(Trim(rest.substr(0, end)));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        // A hex list continues while its line ends with a backslash.
        while (!logical.empty() && logical.back() == '\\' &&
               logical.find("=hex") != std::string::npos && !rest.empty()) {
            logical.pop_back();
            const std::size_t next = rest.find('\n');
            logical.append(Trim(rest.substr(0, next)));
            rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
        }
        std::string_view line = logical;
        if (line.empty() || line.front() == ';') {
            continue;
        }
        if (!sawHeader) {
            if (line != "Windows Registry Editor Version 5.00" && line != "REGEDIT4") {
                return false;
            }
            sawHeader = true;
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 3) {
                return false;
            }
            const std::string_view name = line.substr(1, line.size() - 2);
            inKey = name.front() != '-' && EqualNoCase(name, full);
            found = found || inKey;
            continue;
        }
        Value value;
        if (line.front() == '@') {
            line.remove_prefix(1);
        } else if (!ParseQuoted(line, value.name)) {
            return false;
        }
        line = Trim(line);
        if (line.empty() || line.front() != '=') {
            return false;
        }
        bool keep = true;
        if (!ParseValue(line.substr(1), value, keep)) {
            return false;
        }
        if (!inKey) {
            continue;
        }
        std::erase_if(values, [&](const Value& v) { return EqualNoCase(v.name, value.name); });
        if (keep) {
            values.push_back(std::move(value));
        }
    }
    return sawHeader && found;
}

}  // namespace

void ReportPlatformForTesting(std::uint32_t platformId) {
    g_platformId = platformId;
}

Version QueryVersion() {
    return Version{true, g_platformId};
}

bool OpenKey(const char* subkey, Key* key) {
    std::vector<Value> values;
    if (g_key.open || !LoadKey(std::string("HKEY_LOCAL_MACHINE\\") + subkey, values)) {
        return false;
    }
    g_key.open = true;
    g_key.values = std::move(values);
    *key = &g_key;
    return true;
}

bool QueryValue(Key key, const char* name, std::uint32_t* type, void* data, std::uint32_t* bytes) {
    auto* opened = static_cast<OpenedKey*>(key);
    if (opened != &g_key || !g_key.open) {
        return false;
    }
    for (const Value& value : g_key.values) {
        if (!EqualNoCase(value.name, name)) {
            continue;
        }
        if (value.data.size() > *bytes) {
            return false;
        }
        if (!value.data.empty()) {
            std::memcpy(data, value.data.data(), value.data.size());
        }
        *bytes = static_cast<std::uint32_t>(value.data.size());
        if (type != nullptr) {
            *type = value.type;
        }
        return true;
    }
    return false;
}

void CloseKey(Key key) {
    if (key == &g_key) {
        g_key.open = false;
        g_key.values.clear();
    }
}

}  // namespace zadador::registry
