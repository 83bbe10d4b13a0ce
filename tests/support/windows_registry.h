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
#include <string>
#include <string_view>
#include <vector>

#include "registry_text/registry_text.h"

namespace zadador::winreg {

inline constexpr const char* kParametersKey = registry::kParametersSubkey;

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

// Makes the key hold the values doc gives its key
// [HKEY_LOCAL_MACHINE\System\...\Parameters]; without that key in doc the
// key does not exist afterwards. Other keys are passed over: the library
// never reads them on this system.
inline bool StoreParametersFrom(const registry::text::Document& doc) {
    const registry::text::Key* key =
        doc.Find(registry::MachineKeyName(registry::kParametersSubkey));
    if (key == nullptr) {
        return DeleteParametersKey();
    }
    std::vector<StoredValue> values;
    for (const auto& [name, value] : key->values) {
        values.push_back(StoredValue{name, value.type, value.data});
    }
    return StoreParametersKey(values);
}

// The same from registry export text, read by the library's own parser
// (internal/registry_text/registry_text.h); the header line may be left out. False
// on text the parser refuses.
inline bool WriteParametersFromText(std::string_view text) {
    registry::text::Document doc;
    std::string error;
    if (!registry::text::Parse(text, doc, &error)) {
        if (error.find("registry export header") == std::string::npos ||
            !registry::text::Parse(std::string(registry::kTextHeader) + "\n" + std::string(text),
                                   doc)) {
            return false;
        }
    }
    return StoreParametersFrom(doc);
}

}  // namespace zadador::winreg

#endif  // _WIN32
#endif
