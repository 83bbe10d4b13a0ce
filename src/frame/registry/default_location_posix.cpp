/*
 * Chooses the registry file's path: the environment variable comes first, then a place worked out
 * from where the loaded library lies. Paths are handled as text only, and nothing here checks that
 * the file exists.
 */
#include <dlfcn.h>

#include <cstdlib>

#include "frame/registry/default_location.h"

namespace zadador::registry {
namespace {

constexpr const char* kSystemFile = "/etc/zadador/registry.reg";
constexpr const char* kBelowPrefix = "/etc/zadador/registry.reg";

// True when folder is root or lies below it.
bool Within(std::string_view folder, std::string_view root) {
    // The slash test keeps /usr/library from counting as inside /usr/lib, as the character after
    // the match is r.
    return folder.substr(0, root.size()) == root &&
           (folder.size() == root.size() || folder[root.size()] == '/');
}

}  // namespace

std::string DefaultFileFor(std::string_view libraryPath) {
    const std::size_t slash = libraryPath.rfind('/');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view(".") : libraryPath.substr(0, slash);
    for (const std::string_view system :
         {"/usr/lib", "/usr/lib64", "/usr/lib32", "/lib", "/lib64", "/lib32"}) {
        if (Within(folder, system)) {
            return kSystemFile;
        }
    }
    if (folder.empty()) {  // a library in /
        return kSystemFile;
    }
    // For example, /opt/z/lib/a.so gives /opt/z/lib/../etc/zadador/registry.reg.
    return std::string(folder) + "/.." + kBelowPrefix;
}

std::string RegistryFile() {
    const char* named = std::getenv("ZADADOR_REGISTRY");
    if (named != nullptr && *named != '\0') {
        return named;
    }
    Dl_info info{};
    // The function's own address lets dladdr name the file this code was loaded from.
    if (dladdr(reinterpret_cast<void*>(&RegistryFile), &info) == 0 || info.dli_fname == nullptr ||
        *info.dli_fname == '\0') {
        return kSystemFile;
    }
    return DefaultFileFor(info.dli_fname);
}

}  // namespace zadador::registry
