// frame/, initialisation: the configuration. The board program's directory
// ("PATH") and the wait limit ("TIMEOUT") from the registry key of the
// platform the library runs on.
#include <cstring>

#include "board/wait_limit.h"
#include "frame/board_context.h"
#include "frame/initialisation.h"
#include "frame/registry/registry.h"

namespace zadador {
namespace {

constexpr const char* kNtKey = "System\\CurrentControlSet\\Services\\RIZEVA\\ZadaDOR\\Parameters";
constexpr const char* kOtherKey = "SOFTWARE\\Ulmbright\\KORRIN Sonavis\\Settings";
constexpr const char* kDefaultDirectory = "c:\\korrin\\sonlib\\dsp";

// "PATH" as stored: text, with or without its terminating zero. A value that
// fills the whole field without a terminator cannot be held.
bool ReadPathValue(registry::Key key, char (&path)[kProgramPathBytes]) {
    std::uint32_t bytes = kProgramPathBytes;
    if (!registry::QueryValue(key, "PATH", nullptr, path, &bytes)) {
        return false;
    }
    if (std::memchr(path, '\0', bytes) != nullptr) {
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
    if (!registry::OpenKey(nt ? kNtKey : kOtherKey, &key)) {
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
