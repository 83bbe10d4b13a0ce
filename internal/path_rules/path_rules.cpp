#include "path_rules/path_rules.h"

namespace zadador::path_rules {
namespace {

constexpr const char* kBelowPrefix = "/etc/zadador/registry.reg";
constexpr const char* kDataBelowPrefix = "/share/zadador";

// True when folder is root or lies below it.
bool Within(std::string_view folder, std::string_view root) {
    return folder.substr(0, root.size()) == root &&
           (folder.size() == root.size() || folder[root.size()] == '/');
}

// The folder of a file's path: "." for a bare name, "" for a file in /.
std::string_view FolderOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash);
}

bool IsSystemFolder(std::string_view folder) {
    for (const std::string_view system :
         {"/usr/lib", "/usr/lib64", "/usr/lib32", "/lib", "/lib64", "/lib32"}) {
        if (Within(folder, system)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string ComposeProgramPath(std::string_view folder, int variant) {
    std::string path(folder);
    path += ProgramName(variant);
    return path;
}

std::string AsFile(std::string path) {
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    return path;
}

std::string DefaultFileFor(std::string_view libraryPath) {
    const std::string_view folder = FolderOf(libraryPath);
    if (IsSystemFolder(folder) || folder.empty()) {  // empty: a library in /
        return kSystemRegistryFile;
    }
    return std::string(folder) + "/.." + kBelowPrefix;
}

std::string InstallFolderFor(std::string_view libraryPath) {
    const std::string_view folder = FolderOf(libraryPath);
    if (IsSystemFolder(folder)) {
        return std::string("/usr") + kDataBelowPrefix;
    }
    if (folder.empty() || folder == ".") {
        return {};
    }
    return std::string(FolderOf(folder)) + kDataBelowPrefix;
}

}  // namespace zadador::path_rules
