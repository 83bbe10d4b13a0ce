// windows_registry.h - the tests' access to the real Windows registry: the
// key that ZOBAR_Libinit reads, written from the same registry export text
// that the Linux tests put into their registry file.
//
// The key is one for the whole machine (the whole wine prefix), while ctest
// runs test programs side by side; every test that writes it holds
// RegistryLock, a named mutex, for as long as it relies on the values, and
// puts the key back as it found it (KeySnapshot) before letting go.
#ifndef ZADADOR_TESTS_SUPPORT_WINDOWS_REGISTRY_H
#define ZADADOR_TESTS_SUPPORT_WINDOWS_REGISTRY_H

#ifdef _WIN32

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace zadador::winreg {

inline constexpr const char* kParametersKey =
    "System\\CurrentControlSet\\Services\\RIZEVA\\ZadaDOR\\Parameters";

// Mutual exclusion over the registry key between test processes. Recursive
// within a thread, as the Windows mutex is.
class RegistryLock {
  public:
    RegistryLock() : mutex_(CreateMutexA(nullptr, FALSE, "zadador-tests-registry")) {
        if (mutex_ != nullptr) {
            // WAIT_ABANDONED: a test program died holding it; the key is ours
            // now all the same.
            WaitForSingleObject(mutex_, INFINITE);
        }
    }
    ~RegistryLock() {
        if (mutex_ != nullptr) {
            ReleaseMutex(mutex_);
            CloseHandle(mutex_);
        }
    }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

  private:
    HANDLE mutex_;
};

struct StoredValue {
    std::string name;
    DWORD type = 0;
    std::vector<unsigned char> data;
};

inline bool DeleteParametersKey() {
    const LONG status = RegDeleteKeyA(HKEY_LOCAL_MACHINE, kParametersKey);
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

// Replaces the key by one holding exactly these values.
inline bool StoreParametersKey(const std::vector<StoredValue>& values) {
    if (!DeleteParametersKey()) {
        return false;
    }
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kParametersKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    bool ok = true;
    for (const StoredValue& v : values) {
        ok = ok && RegSetValueExA(key, v.name.c_str(), 0, v.type,
                                  v.data.empty() ? nullptr : v.data.data(),
                                  static_cast<DWORD>(v.data.size())) == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return ok;
}

// The key's values at construction, put back at destruction (a key that did
// not exist is deleted again).
class KeySnapshot {
  public:
    KeySnapshot() {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParametersKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return;
        }
        existed_ = true;
        for (DWORD index = 0;; ++index) {
            char name[256];
            DWORD nameChars = sizeof name;
            DWORD type = 0;
            DWORD bytes = 0;
            if (RegEnumValueA(key, index, name, &nameChars, nullptr, &type, nullptr, &bytes) !=
                ERROR_SUCCESS) {
                break;
            }
            StoredValue v{std::string(name, nameChars), type, std::vector<unsigned char>(bytes)};
            DWORD got = bytes;
            if (RegQueryValueExA(key, v.name.c_str(), nullptr, &v.type,
                                 v.data.empty() ? nullptr : v.data.data(), &got) == ERROR_SUCCESS) {
                v.data.resize(got);
                values_.push_back(std::move(v));
            }
        }
        RegCloseKey(key);
    }
    ~KeySnapshot() {
        if (existed_) {
            StoreParametersKey(values_);
        } else {
            DeleteParametersKey();
        }
    }
    KeySnapshot(const KeySnapshot&) = delete;
    KeySnapshot& operator=(const KeySnapshot&) = delete;

  private:
    bool existed_ = false;
    std::vector<StoredValue> values_;
};

namespace detail {

inline bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y)) {
            return false;
        }
    }
    return true;
}

inline std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

inline int Hex(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

inline bool Quoted(std::string_view& s, std::string& out) {
    out.clear();
    if (s.empty() || s.front() != '"')
        return false;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '"') {
            s.remove_prefix(i + 1);
            return true;
        }
        if (s[i] == '\\' && i + 1 < s.size())
            ++i;
        out.push_back(s[i]);
    }
    return false;
}

inline bool HexNumber(std::string_view s, DWORD& out) {
    if (s.empty() || s.size() > 8)
        return false;
    out = 0;
    for (const char c : s) {
        if (Hex(c) < 0)
            return false;
        out = out * 16 + static_cast<DWORD>(Hex(c));
    }
    return true;
}

inline bool HexBytes(std::string_view s, std::vector<unsigned char>& out) {
    out.clear();
    s = Trim(s);
    while (!s.empty()) {
        const std::size_t comma = s.find(',');
        const std::string_view item = Trim(s.substr(0, comma));
        if (item.size() != 2 || Hex(item[0]) < 0 || Hex(item[1]) < 0)
            return false;
        out.push_back(static_cast<unsigned char>(Hex(item[0]) * 16 + Hex(item[1])));
        if (comma == std::string_view::npos)
            break;
        s.remove_prefix(comma + 1);
    }
    return true;
}

}  // namespace detail

// Makes the key hold what the registry export text gives it: the values of
// its section [HKEY_LOCAL_MACHINE\System\...\Parameters] (names and type
// words as in the export syntax: "text", dword:, hex:, hex(T):, - to delete),
// later lines winning. Without such a section the key does not exist
// afterwards. Sections of other keys are passed over: the library never
// reads them on this system. False on text it does not understand.
inline bool WriteParametersFromText(std::string_view text) {
    using namespace detail;
    const std::string full = std::string("HKEY_LOCAL_MACHINE\\") + kParametersKey;
    std::vector<StoredValue> values;
    bool found = false;
    bool inKey = false;
    std::string logical;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        logical.assign(Trim(text.substr(0, end)));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        while (!logical.empty() && logical.back() == '\\' &&
               logical.find("=hex") != std::string::npos && !text.empty()) {
            logical.pop_back();
            const std::size_t next = text.find('\n');
            logical.append(Trim(text.substr(0, next)));
            text = next == std::string_view::npos ? std::string_view{} : text.substr(next + 1);
        }
        std::string_view line = logical;
        if (line.empty() || line.front() == ';' || line == "Windows Registry Editor Version 5.00") {
            continue;
        }
        if (line.front() == '[') {
            if (line.size() < 3 || line.back() != ']')
                return false;
            inKey = EqualNoCase(line.substr(1, line.size() - 2), full);
            found = found || inKey;
            continue;
        }
        StoredValue v;
        if (!Quoted(line, v.name))
            return false;
        line = Trim(line);
        if (line.empty() || line.front() != '=')
            return false;
        line = Trim(line.substr(1));
        bool keep = true;
        if (line == "-") {
            keep = false;
        } else if (!line.empty() && line.front() == '"') {
            std::string s;
            if (!Quoted(line, s) || !Trim(line).empty())
                return false;
            v.type = REG_SZ;
            v.data.assign(s.begin(), s.end());
            v.data.push_back(0);
        } else {
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos)
                return false;
            const std::string_view kind = line.substr(0, colon);
            const std::string_view rest = line.substr(colon + 1);
            if (EqualNoCase(kind, "dword")) {
                DWORD number = 0;
                if (!HexNumber(Trim(rest), number))
                    return false;
                v.type = REG_DWORD;
                v.data.resize(sizeof number);
                std::memcpy(v.data.data(), &number, sizeof number);
            } else if (EqualNoCase(kind, "hex")) {
                v.type = REG_BINARY;
                if (!HexBytes(rest, v.data))
                    return false;
            } else if (kind.size() > 5 && EqualNoCase(kind.substr(0, 4), "hex(") &&
                       kind.back() == ')') {
                if (!HexNumber(kind.substr(4, kind.size() - 5), v.type) ||
                    !HexBytes(rest, v.data)) {
                    return false;
                }
            } else {
                return false;
            }
        }
        if (!inKey)
            continue;
        std::erase_if(values, [&](const StoredValue& o) { return EqualNoCase(o.name, v.name); });
        if (keep)
            values.push_back(std::move(v));
    }
    return found ? StoreParametersKey(values) : DeleteParametersKey();
}

}  // namespace zadador::winreg

#endif  // _WIN32
#endif
