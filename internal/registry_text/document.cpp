// The registry export syntax in memory (registry_text.h): names compared
// without case, keys and values found and added.
#include "registry_text/registry_text.h"

namespace zadador::registry {

std::string MachineKeyName(std::string_view subkey) {
    std::string name = kMachineRoot;
    name += '\\';
    name += subkey;
    return name;
}

namespace text {
namespace {

unsigned char Lower(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + 32) : u;
}

}  // namespace

bool NoCaseLess::operator()(std::string_view a, std::string_view b) const {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = Lower(a[i]);
        const unsigned char y = Lower(b[i]);
        if (x != y) {
            return x < y;
        }
    }
    return a.size() < b.size();
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

const Value* Key::Find(std::string_view name) const {
    const auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
}

const Key* Document::Find(std::string_view name) const {
    const auto it = keys.find(name);
    return it == keys.end() ? nullptr : &it->second;
}

Key& Document::Add(std::string_view name) {
    auto it = keys.find(name);
    if (it == keys.end()) {
        it = keys.emplace(std::string(name), Key{}).first;
    }
    return it->second;
}

}  // namespace text
}  // namespace zadador::registry
