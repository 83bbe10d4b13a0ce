/*
 * Resolves each function of the export table from a dlopened library and defines the same names
 * here as forwarding calls. The first use of load_library(), directly or through one of those
 * calls, runs the search; its outcome stays in a static and the addresses in g_entries. A failed
 * load therefore surfaces as a BoardError when an entry point is first called, not at program
 * start.
 */
#include "library_loader.h"

#include <dlfcn.h>
#include <link.h>
#include <zadador/zadador.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "errors.h"

namespace fs = std::filesystem;

// Every C function of the export table, listed once in src/exports.table:
// X(ordinal, name, parameters, arguments).
#include "zadador_export_table.h"

namespace zt {
namespace {

// The indices follow the table's order, as do kEntryNames and g_entries; all three must expand or
// be sized from the same table to stay aligned.
enum Entry {
#define ZT_INDEX(ordinal, name, params, args) k_##name,
    ZADADOR_EXPORTED_FUNCTIONS(ZT_INDEX)
#undef ZT_INDEX
        kEntryCount
};

constexpr std::array<const char*, kEntryCount> kEntryNames = {
#define ZT_NAME(ordinal, name, params, args) #name,
    ZADADOR_EXPORTED_FUNCTIONS(ZT_NAME)
#undef ZT_NAME
};

constexpr const char* kSoname = "libzadador.so.1";
constexpr const char* kDriver = "libvizi32.so";

// Filled by try_open; may be partly filled after a failure, so read it only through entry().
std::array<void*, kEntryCount> g_entries{};

std::string self_directory() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

// The file of a loaded object, from its link map.
std::string loaded_file(void* handle) {
    link_map* map = nullptr;
    if (handle != nullptr && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr &&
        map->l_name != nullptr) {
        return map->l_name;
    }
    return {};
}

bool try_open(LibraryLoad& load, const std::string& file, const char* how) {
    load.path = file;
    load.how = how;
    // Clears any older message, so the text read below belongs to this dlopen.
    dlerror();
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        load.error = why != nullptr ? why : "dlopen failed";
        // The loader's text is the only clue to which file failed, hence the search for the
        // driver's name in it.
        load.driver_missing = load.error.find(kDriver) != std::string::npos;
        return false;
    }
    for (int i = 0; i < kEntryCount; ++i) {
        g_entries[i] = dlsym(handle, kEntryNames[i]);
        if (g_entries[i] == nullptr) {
            load.error = file + " does not define " + kEntryNames[i];
            return false;
        }
    }
    const std::string full = loaded_file(handle);
    if (!full.empty()) {
        load.path = full;
    }
    // RTLD_NOLOAD loads nothing: it yields a handle only if the driver is already in the process,
    // else null, which leaves the path empty.
    load.driver = loaded_file(dlopen(kDriver, RTLD_LAZY | RTLD_NOLOAD));
    load.loaded = true;
    load.error.clear();
    return true;
}

LibraryLoad first_load() {
    LibraryLoad load;
    const char* named = std::getenv("ZADADOR_LIBRARY");
    // An empty variable counts as unset; a set one is the sole candidate, with no fallback.
    if (named != nullptr && *named != '\0') {
        load.tried.push_back(named);
        try_open(load, named, "ZADADOR_LIBRARY");
        return load;
    }
    const std::string self = self_directory();
    if (!self.empty()) {
        for (const char* rel : {"../" ZADADOR_TOOL_LIBDIR, "../src"}) {
            std::error_code ec;
            // Resolves the "..": a program in /b/tools gives /b/src/libzadador.so.1 for "../src".
            const fs::path file = fs::weakly_canonical(fs::path(self) / rel / kSoname, ec);
            if (ec || !fs::exists(file, ec)) {
                continue;
            }
            load.tried.push_back(file.string());
            // A file found here that fails to load is the answer: a library
            // from elsewhere would not be the one installed with this program.
            try_open(load, file.string(), "beside this program");
            return load;
        }
    }
    load.tried.push_back(kSoname);
    try_open(load, kSoname, "the loader's search");
    return load;
}

void* entry(Entry e) {
    // Must come first: it throws unless every pointer was resolved.
    require_library();
    return g_entries[e];
}

}  // namespace

const LibraryLoad& load_library() {
    static const LibraryLoad load = first_load();
    return load;
}

void require_library() {
    const LibraryLoad& load = load_library();
    if (load.loaded) {
        return;
    }
    if (load.driver_missing) {
        throw BoardError("driver library not found: " + load.error +
                         " (install the board's driver or the emulated one; see zadador doctor)");
    }
    throw BoardError("cannot load the library: " + load.error + " (see zadador doctor)");
}

}  // namespace zt

// The entry points, each a call through the pointer resolved for it.
extern "C" {
// args brings its own parentheses, so it completes the call after the cast.
#define ZT_TRAMPOLINE(ordinal, name, params, args)                       \
    int ZADADOR_CALL name params {                                       \
        using Function = decltype(&name);                                \
        return reinterpret_cast<Function>(zt::entry(zt::k_##name)) args; \
    }
ZADADOR_EXPORTED_FUNCTIONS(ZT_TRAMPOLINE)
#undef ZT_TRAMPOLINE
}
