/*
 * Loads libzadador at run time and defines the ZOBAR_ functions as calls into it. One macro list
 * produces the enum of entry points, their names and the forwarding functions, so all three stay
 * in step. The first ZOBAR_ call, or an explicit load_library, picks a file, opens it and fills
 * g_entries; later calls use the stored outcome. When loading failed, each ZOBAR_ call throws
 * BoardError through require_library before any stored pointer is used.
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

// Every entry point of zadador.h the program may call, listed once:
// X(name, parameters, arguments).
#define ZT_ENTRY_POINTS(X)                                                                     \
    X(ZOBAR_Libinit, (int board, int variant), (board, variant))                               \
    X(ZOBAR_Fftinit, (int size, int mode), (size, mode))                                       \
    X(ZOBAR_Command, (int code), (code))                                                       \
    X(ZOBAR_SetScalar, (float value), (value))                                                 \
    X(ZOBAR_GetScalar, (float* value), (value))                                                \
    X(ZOBAR_SetRealDatas, (int area, int count, const float* data), (area, count, data))       \
    X(ZOBAR_GetRealDatas, (int area, int count, float* data), (area, count, data))             \
    X(ZOBAR_SetCplxDatas1, (int area, int count, const float* data), (area, count, data))      \
    X(ZOBAR_GetCplxDatas1, (int area, int count, float* data), (area, count, data))            \
    X(ZOBAR_SetCplxDatas2, (int area, int count, const float* re, const float* im),            \
      (area, count, re, im))                                                                   \
    X(ZOBAR_GetCplxDatas2, (int area, int count, float* re, float* im), (area, count, re, im)) \
    X(ZOBAR_SetCplxDatas1S, (int area, int edge, const float* data), (area, edge, data))       \
    X(ZOBAR_SetCplxDatas2S, (int area, int edge, const float* re, const float* im),            \
      (area, edge, re, im))                                                                    \
    X(ZOBAR_GetCplxDatas1S, (int area, int edge, float* data), (area, edge, data))             \
    X(ZOBAR_GetCplxDatas2S, (int area, int edge, float* re, float* im), (area, edge, re, im))  \
    X(ZOBAR_SetFilter, (const float* table), (table))                                          \
    X(ZOBAR_SetWindow, (const float* table), (table))                                          \
    X(ZOBAR_EjectWindow, (void), ())                                                           \
    X(ZOBAR_Rfft, (float* data), (data))                                                       \
    X(ZOBAR_Cfft, (float* data), (data))                                                       \
    X(ZOBAR_Ifft, (float* data), (data))                                                       \
    X(ZOBAR_R_Logpower, (float* data, int mirror), (data, mirror))                             \
    X(ZOBAR_C_Logpower, (float* data, int mirror), (data, mirror))                             \
    X(ZOBAR_R_Power, (float* data, int mirror), (data, mirror))                                \
    X(ZOBAR_C_Power, (float* data, int mirror), (data, mirror))                                \
    X(ZOBAR_PeakScan, (const float* data, float* result), (data, result))                      \
    X(ZOBAR_OverAll, (const float* data, float* result), (data, result))                       \
    X(ZOBAR_POverAll, (const float* data, float* result, int from, int to),                    \
      (data, result, from, to))                                                                \
    X(ZOBAR_2D_Rfft, (float* data, int shift), (data, shift))                                  \
    X(ZOBAR_2D_Cfft, (float* data, int shift), (data, shift))                                  \
    X(ZOBAR_2D_Ifft, (float* data, int shift), (data, shift))                                  \
    X(ZOBAR_2D_Cross_corr, (float* first, float* second), (first, second))

namespace zt {
namespace {

// Each entry point gets its position in the list as its value, and kEntryCount, coming last,
// equals their number. The same value indexes kEntryNames and g_entries.
enum Entry {
#define ZT_INDEX(name, params, args) k_##name,
    ZT_ENTRY_POINTS(ZT_INDEX)
#undef ZT_INDEX
        kEntryCount
};

constexpr std::array<const char*, kEntryCount> kEntryNames = {
#define ZT_NAME(name, params, args) #name,
    ZT_ENTRY_POINTS(ZT_NAME)
#undef ZT_NAME
};

constexpr const char* kSoname = "libzadador.so.1";
// Used both to search dlopen's error text and to look up the driver once it is loaded, so it must
// match the name the library's dependency is recorded under.
constexpr const char* kDriver = "libvizi32.so";

// Written only by try_open during the single load. The library handle is never closed, so the
// addresses stay valid until the program ends. After a failed load some slots may be filled;
// entry() keeps them out of reach.
std::array<void*, kEntryCount> g_entries{};

std::string self_directory() {
    std::error_code ec;
    // The link gives the running executable itself, whatever argv[0] or the current directory
    // says. If it can't be read, the empty result makes first_load skip the search beside the
    // program.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

// The file of a loaded object, from its link map.
std::string loaded_file(void* handle) {
    link_map* map = nullptr;
    // A null handle is accepted, so try_open can pass the result of dlopen straight in and get an
    // empty string when the object is not loaded.
    if (handle != nullptr && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr &&
        map->l_name != nullptr) {
        return map->l_name;
    }
    return {};
}

bool try_open(LibraryLoad& load, const std::string& file, const char* how) {
    // Set before the attempt, so that a failed load still reports which file was tried and how it
    // was chosen.
    load.path = file;
    load.how = how;
    dlerror();
    // RTLD_NOW resolves the library's function references here, so an unresolved one becomes an
    // error to report instead of ending the program at a later call. RTLD_LOCAL keeps its symbols
    // out of the global scope; they are reached through dlsym.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        load.error = why != nullptr ? why : "dlopen failed";
        // When a dependency can't be found, the loader's message names that dependency, not the
        // library asked for. Finding the driver's name in the text is what tells the two failures
        // apart.
        load.driver_missing = load.error.find(kDriver) != std::string::npos;
        return false;
    }
    for (int i = 0; i < kEntryCount; ++i) {
        g_entries[i] = dlsym(handle, kEntryNames[i]);
        // One absent function fails the whole load, so a library that lacks an entry point is
        // reported now, not in the middle of a computation.
        if (g_entries[i] == nullptr) {
            load.error = file + " does not define " + kEntryNames[i];
            return false;
        }
    }
    // For a bare name, this replaces it with the path the loader settled on.
    const std::string full = loaded_file(handle);
    if (!full.empty()) {
        load.path = full;
    }
    // RTLD_NOLOAD returns a handle only if the driver is already in memory, as it is when the
    // library has pulled it in. It never loads a second copy, and otherwise leaves load.driver
    // empty.
    load.driver = loaded_file(dlopen(kDriver, RTLD_LAZY | RTLD_NOLOAD));
    load.loaded = true;
    load.error.clear();
    return true;
}

LibraryLoad first_load() {
    LibraryLoad load;
    const char* named = std::getenv("ZADADOR_LIBRARY");
    // A variable set to an empty string counts as unset. A named file is final: if it fails, no
    // other place is searched, so the user never gets a different library from the one asked for.
    if (named != nullptr && *named != '\0') {
        load.tried.push_back(named);
        try_open(load, named, "ZADADOR_LIBRARY");
        return load;
    }
    const std::string self = self_directory();
    if (!self.empty()) {
        // The installed layout is tried before the build tree. With the program in /usr/bin and a
        // libdir of "lib", the first candidate is /usr/lib/libzadador.so.1.
        for (const char* rel : {"../" ZADADOR_TOOL_LIBDIR, "../src"}) {
            std::error_code ec;
            const fs::path file = fs::weakly_canonical(fs::path(self) / rel / kSoname, ec);
            // Candidates that don't exist are skipped without being added to tried, which
            // therefore lists only files that were really opened or attempted.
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
    // A name without a slash makes dlopen go through the loader's own search paths.
    load.tried.push_back(kSoname);
    try_open(load, kSoname, "the loader's search");
    return load;
}

// Checks the load on each call, so callers need no set-up of their own before using a ZOBAR_
// function.
void* entry(Entry e) {
    require_library();
    return g_entries[e];
}

}  // namespace

const LibraryLoad& load_library() {
    // A local static is initialised once, even with several threads calling, so g_entries is
    // complete before any caller gets past this line.
    static const LibraryLoad load = first_load();
    return load;
}

void require_library() {
    const LibraryLoad& load = load_library();
    if (load.loaded) {
        return;
    }
    // Tested first because the remedy differs: here the library itself was found and the driver is
    // what has to be installed.
    if (load.driver_missing) {
        throw BoardError("driver library not found: " + load.error +
                         " (install the board's driver or the emulated one; see zadador doctor)");
    }
    throw BoardError("cannot load the library: " + load.error + " (see zadador doctor)");
}

}  // namespace zt

// The entry points, each a call through the pointer resolved for it.
extern "C" {
// args is already a bracketed list, so placing it after the cast pointer makes the call:
// ZOBAR_Command ends in (code). The pointer type comes from the declaration in zadador.h, so the
// call uses the header's signature and calling convention.
#define ZT_TRAMPOLINE(name, params, args)                                \
    int ZADADOR_CALL name params {                                       \
        using Function = decltype(&name);                                \
        return reinterpret_cast<Function>(zt::entry(zt::k_##name)) args; \
    }
ZT_ENTRY_POINTS(ZT_TRAMPOLINE)
#undef ZT_TRAMPOLINE
}
