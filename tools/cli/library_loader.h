// library_loader.h - the program's hold on libzadador: loaded with dlopen
// rather than linked, so that a missing driver library (libvizi32.so, which
// libzadador.so.1 needs) is a message of the program's own instead of the
// loader's refusal to start it. library_loader.cpp defines the ZOBAR_ entry
// points of zadador.h as calls through the loaded library.
#ifndef ZADADOR_TOOLS_LIBRARY_LOADER_H
#define ZADADOR_TOOLS_LIBRARY_LOADER_H

#include <string>
#include <vector>

namespace zt {

struct LibraryLoad {
    bool loaded = false;
    std::string
        path;  // the file loaded, or the one that failed; a bare name for the loader's search
    std::string how;    // "ZADADOR_LIBRARY", "beside this program" or "the loader's search"
    std::string error;  // dlerror() text when not loaded
    bool driver_missing = false;     // the library was found, libvizi32.so was not
    std::string driver;              // the driver library's file when loaded
    std::vector<std::string> tried;  // candidate files, in order
};

// Loads the library once: the file ZADADOR_LIBRARY names, else
// ../<libdir>/libzadador.so.1 (installed) or ../src/libzadador.so.1 (build
// tree) from this program's folder, else libzadador.so.1 through the
// loader's search. Never throws; later calls return the first result.
const LibraryLoad& load_library();

// load_library(), throwing BoardError with the reason when it failed.
void require_library();

}  // namespace zt

#endif
