// The registry export text of a document (registry_writer.h), and the
// values a writer sets.
#include <cstdio>
#include <utility>

#include "registry_text/registry_writer.h"

namespace zadador::registry::text {
namespace {

void AppendQuoted(std::string& out, std::string_view s) {
    out += '"';
    for (const char c : s) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
}

bool Spellable(std::string_view name) {
    return name.find('\n') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Text of type 1 that "..." spells: one terminating zero, no other, no line
// break.
bool IsPlainString(const Value& v) {
    if (v.type != 1 || v.data.empty() || v.data.back() != 0) {
        return false;
    }
    for (std::size_t i = 0; i + 1 < v.data.size(); ++i) {
        if (v.data[i] == 0 || v.data[i] == '\n') {
            return false;
        }
    }
    return true;
}

void AppendValue(std::string& out, const Value& v) {
    static constexpr char kDigits[] = "0123456789abcdef";
    if (IsPlainString(v)) {
        AppendQuoted(
            out, std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size() - 1));
        return;
    }
    char head[24];
    if (v.type == 4 && v.data.size() == 4) {
        const std::uint32_t number = std::uint32_t{v.data[0]} | std::uint32_t{v.data[1]} << 8 |
                                     std::uint32_t{v.data[2]} << 16 |
                                     std::uint32_t{v.data[3]} << 24;
        std::snprintf(head, sizeof head, "dword:%08x", static_cast<unsigned>(number));
        out += head;
        return;
    }
    if (v.type == 3) {
        out += "hex:";
    } else {
        std::snprintf(head, sizeof head, "hex(%x):", static_cast<unsigned>(v.type));
        out += head;
    }
    for (std::size_t i = 0; i < v.data.size(); ++i) {
        if (i > 0) {
            out += ',';
            if (i % 24 == 0) {
                out += "\\\r\n  ";
            }
        }
        out += kDigits[v.data[i] >> 4];
        out += kDigits[v.data[i] & 15];
    }
}

}  // namespace

void Key::SetString(std::string_view name, std::string_view text) {
    Value v;
    v.type = 1;
    v.data.assign(text.begin(), text.end());
    v.data.push_back(0);
    values.insert_or_assign(std::string(name), std::move(v));
}

void Key::SetDword(std::string_view name, std::uint32_t number) {
    Value v;
    v.type = 4;
    for (int i = 0; i < 4; ++i) {
        v.data.push_back(static_cast<unsigned char>(number >> (8 * i)));
    }
    values.insert_or_assign(std::string(name), std::move(v));
}

bool Format(const Document& doc, std::string& out) {
    out = kTextHeader;
    out += "\r\n";
    for (const auto& [name, key] : doc.keys) {
        if (name.empty() || name.front() == '-' || !Spellable(name)) {
            return false;
        }
        out += "\r\n[";
        out += name;
        out += "]\r\n";
        for (const auto& [valueName, value] : key.values) {
            if (!Spellable(valueName)) {
                return false;
            }
            if (valueName.empty()) {
                out += '@';
            } else {
                AppendQuoted(out, valueName);
            }
            out += '=';
            AppendValue(out, value);
            out += "\r\n";
        }
    }
    return true;
}

}  // namespace zadador::registry::text
