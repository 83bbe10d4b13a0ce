// The registry on Linux: a text file in the registry export syntax
// (internal/registry_text/registry_text.h), named by the environment variable
// ZADADOR_REGISTRY or else the install's own file (default_location.h), and
// read afresh by every OpenKey. A missing file or key cannot be opened, and
// neither can a file that is not a regular file, is larger than 1 MiB or does
// not follow the syntax.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "frame/registry/default_location.h"
#include "frame/registry/registry.h"
#include "registry_text/registry_text.h"

namespace zadador::registry {
namespace {

// The one key that can be open at a time.
struct OpenedKey {
    bool open = false;
    text::Key values;
};

OpenedKey g_key;

// Reads the whole of a regular file of at most kMaxTextBytes. Opening does
// not wait for a writer (a FIFO, a device): anything but a regular file is
// refused once opened.
bool ReadWholeFile(const char* path, std::string& content) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    content.resize(kMaxTextBytes + 1);
    std::size_t got = 0;
    while (ok && got < content.size()) {
        const ssize_t n = read(fd, content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            got += static_cast<std::size_t>(n);
        }
    }
    close(fd);
    content.resize(got);
    return ok && got <= kMaxTextBytes;
}

// The values of the key full in the registry file. False when the file is
// unreadable or malformed, or lacks the key.
bool LoadKey(const std::string& full, text::Key& values) {
    std::string content;
    text::Document doc;
    if (!ReadWholeFile(RegistryFile().c_str(), content) || !text::Parse(content, doc)) {
        return false;
    }
    const auto it = doc.keys.find(full);
    if (it == doc.keys.end()) {
        return false;
    }
    values = std::move(it->second);
    return true;
}

}  // namespace

std::uint32_t g_reportedPlatform = kPlatformNt;

Version QueryVersion() {
    return Version{true, g_reportedPlatform};
}

bool OpenKey(const char* subkey, Key* key) {
    text::Key values;
    if (g_key.open || !LoadKey(MachineKeyName(subkey), values)) {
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
    const text::Value* value = g_key.values.Find(name);
    if (value == nullptr || value->data.size() > *bytes) {
        return false;
    }
    if (!value->data.empty()) {
        std::memcpy(data, value->data.data(), value->data.size());
    }
    *bytes = static_cast<std::uint32_t>(value->data.size());
    if (type != nullptr) {
        *type = value->type;
    }
    return true;
}

void CloseKey(Key key) {
    if (key == &g_key) {
        g_key.open = false;
        g_key.values = {};
    }
}

}  // namespace zadador::registry
