// The system registry, as far as the library reads it: the version query
// that picks the key, and a read-only key with named values under
// HKEY_LOCAL_MACHINE. registry_win.cpp calls the Windows registry;
// registry_posix.cpp reads a text file in the registry export syntax (see
// there) so that the same look-up code runs on both systems.
#pragma once

#include <cstdint>

#include "registry_text/registry_text.h"  // the value types

namespace zadador::registry {

inline constexpr std::uint32_t kPlatformNt = 2;

struct Version {
    bool ok = false;  // the query succeeded
    std::uint32_t platformId = 0;
};

using Key = void*;

Version QueryVersion();

// Opens subkey of HKEY_LOCAL_MACHINE for reading. True on success.
bool OpenKey(const char* subkey, Key* key);

// Copies the bytes of value name into data, which has room for *bytes bytes;
// on success *bytes is the number copied and *type (when not null) the
// value's type. False when the value is missing or larger than *bytes.
bool QueryValue(Key key, const char* name, std::uint32_t* type, void* data, std::uint32_t* bytes);

void CloseKey(Key key);

}  // namespace zadador::registry

namespace zadador::registry {

// The platform the Linux registry file reports: the NT family. The unit
// tests, which link the library's objects, set it to reach the other key
// (tests/support/platform_hook.h); nothing in the library changes it.
extern std::uint32_t g_reportedPlatform;

}  // namespace zadador::registry
