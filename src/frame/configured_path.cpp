// frame/, initialisation: the configuration. The board program's directory
// ("PATH") and the wait limit ("TIMEOUT") from the registry key of the
// platform the library runs on.
#include <cstring>

#include "board/wait_limit.h"
#include "frame/board_context.h"
#include "frame/initialisation.h"
#include "frame/registry/registry.h"
#include "registry_text/registry_text.h"

namespace zadador {
namespace {

constexpr const char* kDefaultDirectory = "c:\\korrin\\sonlib\\dsp";

// "PATH" as stored: text, with or without its terminating zero(s). A value
// that fills the whole field without a terminator cannot be held, nor one
// with text after a zero (the directory would silently be cut short).
bool ReadPathValue(registry::Key key, char (&path)[kProgramPathBytes]) {
    std::uint32_t bytes = kProgramPathBytes;
    if (!registry::QueryValue(key, "PATH", nullptr, path, &bytes)) {
        return false;
    }
    if (const void* zero = std::memchr(path, '\0', bytes); zero != nullptr) {
        const char* end = path + bytes;
        for (const char* c = static_cast<const char*>(zero); c != end; ++c) {
            if (*c != '\0') {
                return false;
            }
        }
        return true;
    }
    if (bytes >= static_cast<std::uint32_t>(kProgramPathBytes)) {
        return false;
    }
    path[bytes] = '\0';
    return true;
}

// "TIMEOUT", a DWORD of milliseconds; absent, or of another type, gives the
// default.
std::uint32_t ReadWaitLimit(registry::Key key) {
    std::uint32_t value = 0;
    std::uint32_t type = 0;
    std::uint32_t bytes = sizeof value;
    if (registry::QueryValue(key, "TIMEOUT", &type, &value, &bytes) &&
        type == registry::kTypeDword && bytes == sizeof value) {
        return value;
    }
    return kDefaultWaitLimitMs;
}

}  // namespace

int ReadConfiguredPath() {
    const registry::Version version = registry::QueryVersion();
    const bool nt = !version.ok || version.platformId == registry::kPlatformNt;
    registry::Key key = nullptr;
    if (!registry::OpenKey(nt ? registry::kParametersSubkey : registry::kOtherSubkey, &key)) {
        return 1;
    }
    BoardContext& b = Board();
    const bool read = ReadPathValue(key, b.programPath);
    if (!read) {
        std::memcpy(b.programPath, kDefaultDirectory, std::strlen(kDefaultDirectory) + 1);
    }
    SetWaitLimitMs(ReadWaitLimit(key));
    registry::CloseKey(key);
    return read ? 0 : 1;
}

}  // namespace zadador
