// zadador doctor: the library's set-up checked step by step, in the order the
// library goes through it, each finding in words; then the board started.
#include <sys/stat.h>
#include <zadador/zadador.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "board.h"
#include "commands.h"
#include "errors.h"
#include "library_loader.h"
#include "path_rules/path_rules.h"
#include "registry_text/registry_text.h"

namespace zt {
namespace {

namespace text = zadador::registry::text;

// The library's program path field: 69 characters and the terminator.
constexpr std::size_t kPathField = 70;
constexpr std::size_t kMaxProgramPath = kPathField - 1;

class Report {
  public:
    void line(const std::string& what, const std::string& value) {
        std::cout << "  " << what << ": " << value << "\n";
    }
    void note(const std::string& words) { std::cout << "  note: " << words << "\n"; }
    // A finding that keeps the board from starting; the first one is the
    // verdict.
    void problem(const std::string& step, const std::string& words) {
        std::cout << "  problem: " << step << ": " << words << "\n";
        if (first_.empty()) {
            first_ = step;
        }
    }
    bool ok() const { return first_.empty(); }
    const std::string& first() const { return first_; }

  private:
    std::string first_;
};

bool is_regular_file(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_directory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string type_name(std::uint32_t type) {
    switch (type) {
        case 1:
            return "string";
        case 3:
            return "binary";
        case 4:
            return "dword";
        default:
            return "type " + std::to_string(type);
    }
}

// The path as the driver opens it: the library joins with backslashes, the
// driver on Linux reads them as slashes.
std::string as_file(std::string path) {
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    return path;
}

std::string in_quotes(const std::string& s) {
    return "\"" + s + "\"";
}

// The library: which file, and which driver it brought in.
void check_library(Report& r) {
    const LibraryLoad& load = load_library();
    if (load.loaded) {
        r.line("library", load.path + " (" + load.how + ")");
        r.line("driver library",
               load.driver.empty() ? std::string("libvizi32.so (path unknown)") : load.driver);
        return;
    }
    r.line("library", load.path + " (" + load.how + ")");
    if (load.driver_missing) {
        r.problem("driver library not found",
                  "libvizi32.so, which the library needs, is neither beside it nor in the "
                  "loader's search path (" +
                      load.error +
                      "); install the board's driver, or the emulated one (zadador-emulator)");
    } else {
        r.problem("library not found",
                  load.error + " (ZADADOR_LIBRARY names the library file to use)");
    }
}

// PATH's text as the library takes it: up to its terminating zero; a value
// without one must leave room for it. Empty optional-like result in ok=false.
bool path_text(const text::Value& value, std::string& out) {
    const auto& d = value.data;
    if (d.size() > kPathField) {
        return false;
    }
    std::size_t n = 0;
    while (n < d.size() && d[n] != 0) {
        ++n;
    }
    if (n == d.size() && d.size() >= kPathField) {
        return false;
    }
    out.assign(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(n));
    return true;
}

void check_images(Report& r, const std::string& dir, int variant) {
    for (int v : {0, 1}) {
        const bool needed = (v == 0) == (variant == 0);
        const std::string composed = dir + (v == 0 ? "\\dsp\\brelmo.out" : "\\dsp\\rurozaz.out");
        const std::string file = as_file(composed);
        const bool present = is_regular_file(file);
        std::ostringstream words;
        words << composed << " (" << composed.size() << " of " << kMaxProgramPath << " characters, "
              << (present ? "present" : "missing")
              << (needed ? "" : "; not needed for this variant") << ")";
        r.line(std::string("program image, variant ") + (v == 0 ? "0" : "1+"), words.str());
        if (!needed) {
            continue;
        }
        if (composed.size() > kMaxProgramPath) {
            r.problem("PATH too long",
                      "the program path has " + std::to_string(composed.size()) +
                          " characters, more than " + std::to_string(kMaxProgramPath) +
                          "; PATH may hold at most " +
                          std::to_string(kMaxProgramPath - (composed.size() - dir.size())) +
                          " characters for this variant");
        } else if (!present) {
            r.problem("image missing", file + " does not exist");
        }
    }
}

void check_configuration(Report& r, int variant) {
    const char* env = std::getenv("ZADADOR_REGISTRY");
    const bool named = env != nullptr && *env != '\0';
    const std::string file = library_registry_file();
    r.line("registry file", file + (named ? " (named by ZADADOR_REGISTRY)"
                                          : " (the library's default; ZADADOR_REGISTRY "
                                            "names another)"));
    const std::string key_name =
        zadador::registry::MachineKeyName(zadador::registry::kParametersSubkey);
    r.line("registry key", key_name);
    if (!is_regular_file(file)) {
        r.problem("no registry file", file + " does not exist or is not a file");
        const std::string images = find_images(variant);
        if (!images.empty() && !named) {
            r.note("the program's own commands fall back to the images beside it (" + images +
                   "); other programs need the registry file");
        }
        return;
    }
    struct stat info {};
    if (stat(file.c_str(), &info) == 0 &&
        static_cast<std::uintmax_t>(info.st_size) > zadador::registry::kMaxTextBytes) {
        r.problem("registry file malformed", file + " is larger than the library reads (" +
                                                 std::to_string(zadador::registry::kMaxTextBytes) +
                                                 " bytes)");
        return;
    }
    std::ifstream in(file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text::Document doc;
    std::string error;
    if (!in.good() && !in.eof()) {
        r.problem("registry file unreadable", file);
        return;
    }
    if (!text::Parse(content, doc, &error)) {
        r.problem("registry file malformed", file + ": " + error);
        return;
    }
    const text::Key* key = doc.Find(key_name);
    if (key == nullptr) {
        r.problem("key missing", "[" + key_name + "] is not in " + file);
        return;
    }
    const text::Value* timeout = key->Find("TIMEOUT");
    if (timeout == nullptr) {
        r.line("TIMEOUT",
               "not set: " + std::to_string(zadador::path_rules::kDefaultWaitLimitMs) + " ms");
    } else if (timeout->type == zadador::registry::kTypeDword && timeout->data.size() == 4) {
        std::uint32_t ms = 0;
        std::memcpy(&ms, timeout->data.data(), 4);
        r.line("TIMEOUT",
               std::to_string(ms) + (ms == 0 ? " (dword): waits for ever" : " ms (dword)"));
    } else {
        r.line("TIMEOUT", type_name(timeout->type) + ", not a dword: ignored, " +
                              std::to_string(zadador::path_rules::kDefaultWaitLimitMs) + " ms");
    }
    const text::Value* path = key->Find("PATH");
    if (path == nullptr) {
        r.problem("value missing", "\"PATH\" is not set under [" + key_name + "]");
        return;
    }
    std::string dir;
    if (!path_text(*path, dir)) {
        r.problem("PATH too long", "the value holds " + std::to_string(path->data.size()) +
                                       " bytes, more than the library's " +
                                       std::to_string(kPathField - 1) + " characters");
        return;
    }
    r.line("PATH", in_quotes(dir) + " (" + type_name(path->type) + ", " +
                       std::to_string(dir.size()) + " characters)");
    if (path->type != zadador::registry::kTypeString) {
        r.note("PATH is usually a string; the library takes its bytes as text");
    }
    // A PATH ending in a folder named dsp that has no dsp/ of its own names
    // the images' folder instead of its parent.
    std::string slash = as_file(dir);
    while (slash.size() > 1 && slash.back() == '/') {
        slash.pop_back();
    }
    const std::size_t base = slash.rfind('/');
    const std::string leaf = base == std::string::npos ? slash : slash.substr(base + 1);
    if (leaf == "dsp" && !is_directory(slash + "/dsp")) {
        const std::string parent =
            base == std::string::npos ? "." : (base == 0 ? "/" : slash.substr(0, base));
        r.problem("PATH names the dsp folder itself",
                  "PATH is the folder that holds dsp/; here that is " + in_quotes(parent));
        return;
    }
    if (!is_directory(slash)) {
        r.problem("image missing", "the folder " + slash + " does not exist");
        return;
    }
    check_images(r, dir, variant);
}

struct DoctorOptions {
    int board = 0;
    int variant = 0;
    bool no_start = false;
};

void start_board(Report& r, const DoctorOptions& options) {
    const int board = options.board, variant = options.variant;
    const int rc = ZOBAR_Libinit(board, variant);
    r.line("ZOBAR_Libinit(" + std::to_string(board) + ", " + std::to_string(variant) + ")",
           std::to_string(rc) + ": " + ZOBAR_InitMessage(rc));
    if (rc != ZOBAR_INIT_READY) {
        static const char* const steps[] = {"",
                                            "the driver did not open",
                                            "the board did not open",
                                            "the board program did not start",
                                            "board number outside 0..15",
                                            "the board program did not load"};
        r.problem(rc >= 1 && rc <= 5 ? steps[rc] : "ZOBAR_Libinit failed",
                  "ZOBAR_Libinit returned " + std::to_string(rc));
        return;
    }
    const int sized = ZOBAR_Fftinit(1024, 1);
    r.line("ZOBAR_Fftinit(1024, 1)",
           sized == 0 ? "0: the board program took the size" : std::to_string(sized) + ": refused");
    if (sized != 0) {
        r.problem("the board program refused the transform size",
                  "ZOBAR_Fftinit(1024, 1) returned " + std::to_string(sized));
    }
}

int run_doctor(const DoctorOptions& options) {
    Report r;
    std::cout << "zadador doctor: the set-up as the library sees it\n";
    check_library(r);
    check_configuration(r, options.variant);
    std::cout << "  note: starting the board reloads its program; on a real board that "
                 "disturbs any other application using it (--no-start stops before)\n";
    if (options.no_start) {
        std::cout << (r.ok() ? "not started (--no-start): the set-up looks right\n"
                             : "not started (--no-start); not ready: " + r.first() + "\n");
        return r.ok() ? 0 : kExitBoard;
    }
    if (!r.ok()) {
        std::cout << "not ready: " << r.first() << " (the board was not started)\n";
        return kExitBoard;
    }
    start_board(r, options);
    if (!r.ok()) {
        std::cout << "not ready: " << r.first() << "\n";
        return kExitBoard;
    }
    std::cout << "ready\n";
    return 0;
}

}  // namespace

// Board options of its own: doctor neither takes --images nor makes a
// private registry; it checks what the library itself reads.
CommandRun setup_doctor(CLI::App& app, CommonOptions&) {
    auto o = std::make_shared<DoctorOptions>();
    app.add_option("--board", o->board, "Board number, 0..15")->default_val(0);
    app.add_option("--variant", o->variant,
                   "Board program variant: 0 loads brelmo.out, other values rurozaz.out")
        ->default_val(0);
    app.add_flag("--no-start", o->no_start,
                 "Stop before ZOBAR_Libinit: leave the board and its program alone");
    return [o] { return run_doctor(*o); };
}

}  // namespace zt
