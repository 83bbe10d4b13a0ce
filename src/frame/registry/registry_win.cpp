// The Windows registry behind frame/registry/registry.h.
#include <windows.h>

#include "frame/registry/registry.h"

namespace zadador::registry {

// Passes the registry.h calls on to the ANSI Win32 functions; a Key is the HKEY itself, so it is
// usable only between a successful OpenKey and its CloseKey.
static_assert(sizeof(OSVERSIONINFOA) == 148, "GetVersionExA takes the 148-byte structure");

Version QueryVersion() {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;  // 148 bytes
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    const BOOL ok = GetVersionExA(&info);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    return Version{ok != 0, info.dwPlatformId};
}

bool OpenKey(const char* subkey, Key* key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        return false;
    }
    *key = opened;
    return true;
}

bool QueryValue(Key key, const char* name, std::uint32_t* type, void* data, std::uint32_t* bytes) {
    // Holds the room on the way in and the value's size on the way out. *bytes is set from it only
    // on success, so a value that is too large leaves the caller's figure alone.
    DWORD size = *bytes;
    // RegQueryValueExA needs a DWORD, a different type from std::uint32_t, hence the copy.
    DWORD valueType = 0;
    const LONG status =
        RegQueryValueExA(static_cast<HKEY>(key), name, nullptr,
                         type != nullptr ? &valueType : nullptr, static_cast<BYTE*>(data), &size);
    if (status != ERROR_SUCCESS) {
        return false;
    }
    *bytes = size;
    if (type != nullptr) {
        *type = valueType;
    }
    return true;
}

void CloseKey(Key key) {
    RegCloseKey(static_cast<HKEY>(key));
}

}  // namespace zadador::registry
