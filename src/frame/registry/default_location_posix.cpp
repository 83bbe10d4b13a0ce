#include <dlfcn.h>

#include <cstdlib>

#include "frame/registry/default_location.h"
#include "path_rules/path_rules.h"

namespace zadador::registry {

std::string RegistryFile() {
    const char* named = std::getenv("ZADADOR_REGISTRY");
    if (named != nullptr && *named != '\0') {
        return named;
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&RegistryFile), &info) == 0 || info.dli_fname == nullptr ||
        *info.dli_fname == '\0') {
        return path_rules::kSystemRegistryFile;
    }
    return path_rules::DefaultFileFor(info.dli_fname);
}

}  // namespace zadador::registry
