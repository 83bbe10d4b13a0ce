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
namespace rules = zadador::path_rules;

// Goes through what the library needs to start: the library and its driver, the registry file, the
// key and its values, the image files, and last the board itself. One Report passes through the
// steps; each prints its findings at once, and the Report keeps the name of the first problem as
// the verdict. A library that failed to load does not stop the registry checks, but within those a
// problem that leaves later steps without a basis ends them. The board is started when no problem
// has been recorded and --no-start is absent, so start_board may rely on the earlier checks having
// passed.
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
        // Later problems are still printed but leave the verdict alone. An empty first_ is also
        // what ok() reads as no problem, so a step passed here must have a name.
        if (first_.empty()) {
            first_ = step;
        }
    }
    bool ok() const { return first_.empty(); }
    const std::string& first() const { return first_; }

  private:
    std::string first_;
};

// stat follows symbolic links, so a link to a regular file counts as one. Any failure of stat
// gives false, whether the file is absent or its folder cannot be searched.
bool is_regular_file(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_directory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A type without a name here is shown by its number: 7 becomes "type 7".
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

// The quotes make an empty PATH or one with spaces at its ends visible. Nothing inside is escaped,
// so the result is for reading, not for pasting into a registry file.
std::string in_quotes(const std::string& s) {
    return "\"" + s + "\"";
}

// The library: which file, and which driver it brought in.
void check_library(Report& r) {
    const LibraryLoad& load = load_library();
    if (load.loaded) {
        r.line("library", load.path + " (" + load.how + ")");
        // An unknown driver path is no problem in itself: the library has loaded by then, so the
        // line just says that the path is not known.
        r.line("driver library",
               load.driver.empty() ? std::string("libvizi32.so (path unknown)") : load.driver);
        return;
    }
    r.line("library", load.path + " (" + load.how + ")");
    // Kept apart from a missing library because the remedy differs: here the board's driver has to
    // be installed, while the other branch points to ZADADOR_LIBRARY.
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
// without one must leave room for it. False when the field cannot hold it.
bool path_text(const text::Value& value, std::string& out) {
    const auto& d = value.data;
    // The whole stored size counts here, before any zero is looked for: a value longer than the
    // field is refused even if its text ends early.
    if (d.size() > rules::kProgramPathBytes) {
        return false;
    }
    std::size_t n = 0;
    // The text ends at the first zero and whatever follows is dropped: the bytes "ab", zero, "cd"
    // give "ab". Without a zero, n ends up equal to the size.
    while (n < d.size() && d[n] != 0) {
        ++n;
    }
    // Larger sizes are gone by now, so this refuses a value that fills the field exactly and has
    // no zero. One byte less without a zero passes, since the terminator still fits.
    if (n == d.size() && d.size() >= rules::kProgramPathBytes) {
        return false;
    }
    out.assign(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(n));
    return true;
}

// The limit in the one form every part of the project states it.
std::string limit_words() {
    // The numbers come from path_rules, so the sentence follows when a limit changes there. Two
    // limits are given because the image names differ in length: brelmo.out has 10 characters,
    // rurozaz.out 11.
    return "the program path (PATH + \\dsp\\ + the image's name) may have " +
           std::to_string(rules::kMaxProgramPathChars) + " characters, so PATH at most " +
           std::to_string(rules::MaxFolderChars(0)) + " for variant 0 (brelmo.out) and " +
           std::to_string(rules::MaxFolderChars(1)) + " for the others (rurozaz.out)";
}

// A readable, non-empty regular file: what doctor can tell of an image
// without starting the board; whether the driver takes it shows only then.
std::string image_state(const std::string& file) {
    struct stat info {};
    if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return "missing";
    }
    // Tested before opening, as an empty file opens without error and would otherwise count as
    // present.
    if (info.st_size == 0) {
        return "empty";
    }
    // Opening the file is the whole test of whether it can be read; no byte of the image is looked
    // at.
    std::ifstream in(file, std::ios::binary);
    return in.good() ? "present" : "unreadable";
}

void check_images(Report& r, const std::string& dir, int variant) {
    for (int v : {0, 1}) {
        // Any variant other than 0 shares the second image. For variant 3, v = 0 compares true
        // with false and is not needed, while v = 1 compares false with false and is. Both images
        // are listed, but a problem can come from the needed one alone.
        const bool needed = (v == 0) == (variant == 0);
        const std::string composed = rules::ComposeProgramPath(dir, v);
        // The two forms serve different ends: the length limit is measured on the composed path,
        // while the file system is asked about the form AsFile gives.
        const std::string file = rules::AsFile(composed);
        const std::string state = image_state(file);
        std::ostringstream words;
        words << composed << " (" << composed.size() << " of " << rules::kMaxProgramPathChars
              << " characters, " << state << (needed ? "" : "; not needed for this variant") << ")";
        r.line(std::string("program image, variant ") + (v == 0 ? "0" : "1+"), words.str());
        if (!needed) {
            continue;
        }
        // Length goes before presence: a path over the limit is reported as too long whether or
        // not the image is there.
        if (composed.size() > rules::kMaxProgramPathChars) {
            r.problem("PATH too long", "PATH has " + std::to_string(dir.size()) +
                                           " characters, more than the " +
                                           std::to_string(rules::MaxFolderChars(v)) +
                                           " this variant allows: " + limit_words());
        } else if (state != "present") {
            r.problem("image missing",
                      file + (state == "missing" ? " does not exist" : " is " + state));
        }
    }
}

// The registry file and key the library reads, and whether the file is
// there. False (a problem given) when it is not.
bool check_registry_file(Report& r, const std::string& file, const std::string& key_name,
                         bool named, int variant) {
    r.line("registry file", file + (named ? " (named by ZADADOR_REGISTRY)"
                                          : " (the library's default; ZADADOR_REGISTRY "
                                            "names another)"));
    r.line("registry key", key_name);
    if (is_regular_file(file)) {
        return true;
    }
    r.problem("no registry file", file + " does not exist or is not a file");
    // The fallback is mentioned for the default registry file alone, not for one named by
    // ZADADOR_REGISTRY. It is a note, so the problem recorded just above remains the verdict.
    const std::string images = find_images(variant);
    if (!images.empty() && !named) {
        r.note("the program's own commands fall back to the images beside it (" + images +
               "); other programs need the registry file");
    }
    return false;
}

// The registry file parsed as the library parses it, and the library's key
// in it; null (a problem given) when there is none.
const text::Key* read_key(Report& r, const std::string& file, const std::string& key_name,
                          text::Document& doc) {
    // The size is checked before reading, so an oversized file is never pulled into memory. If
    // stat fails, the open below is left to report it.
    struct stat info {};
    if (stat(file.c_str(), &info) == 0 &&
        static_cast<std::uintmax_t>(info.st_size) > zadador::registry::kMaxTextBytes) {
        r.problem("registry file malformed", file + " is larger than the library reads (" +
                                                 std::to_string(zadador::registry::kMaxTextBytes) +
                                                 " bytes)");
        return nullptr;
    }
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as the
    // declaration of a function.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reading through the buffer iterators leaves the stream's state as the open set it, so this
    // catches a file that could not be opened. An empty file passes and goes to the parser as
    // empty text.
    if (!in.good() && !in.eof()) {
        r.problem("registry file unreadable", file);
        return nullptr;
    }
    std::string error;
    if (!text::Parse(content, doc, &error)) {
        r.problem("registry file malformed", file + ": " + error);
        return nullptr;
    }
    const text::Key* key = doc.Find(key_name);
    if (key == nullptr) {
        r.problem("key missing", "[" + key_name + "] is not in " + file);
    }
    return key;
}

// No outcome here is a problem: a missing or unusable TIMEOUT leaves the default wait, so it never
// keeps the board from starting.
void report_timeout(Report& r, const text::Key& key) {
    const std::string fallback = std::to_string(rules::kDefaultWaitLimitMs) + " ms";
    const text::Value* timeout = key.Find("TIMEOUT");
    if (timeout == nullptr) {
        r.line("TIMEOUT", "not set: " + fallback);
    } else if (timeout->type == zadador::registry::kTypeDword && timeout->data.size() == 4) {
        std::uint32_t ms = 0;
        // Copied byte by byte because the data has no promised alignment for a 32-bit read. The
        // bytes are taken in the machine's own order: on a little-endian one, 88 13 00 00 gives
        // 5000 ms.
        std::memcpy(&ms, timeout->data.data(), 4);
        r.line("TIMEOUT",
               std::to_string(ms) + (ms == 0 ? " (dword): waits for ever" : " ms (dword)"));
    } else {
        r.line("TIMEOUT", type_name(timeout->type) + ", not a dword: ignored, " + fallback);
    }
}

// PATH's text; false (a problem given) when the library cannot use it.
bool read_path(Report& r, const text::Key& key, const std::string& key_name, std::string& dir) {
    const text::Value* path = key.Find("PATH");
    if (path == nullptr) {
        r.problem("value missing", "\"PATH\" is not set under [" + key_name + "]");
        return false;
    }
    // A dword is the one type refused outright. Other types go on as plain bytes and, unless they
    // are strings, earn the note further down.
    if (path->type == zadador::registry::kTypeDword) {
        r.problem("PATH not a string",
                  "PATH is stored as a dword (dword:...); it must be a "
                  "string, \"PATH\"=\"<the folder that holds dsp/>\"");
        return false;
    }
    if (!path_text(*path, dir)) {
        r.problem("PATH too long", "the value holds " + std::to_string(path->data.size()) +
                                       " bytes, more than the library's field of " +
                                       std::to_string(rules::kProgramPathBytes) + "; " +
                                       limit_words());
        return false;
    }
    r.line("PATH", in_quotes(dir) + " (" + type_name(path->type) + ", " +
                       std::to_string(dir.size()) + " characters)");
    // Reached both by a value without data and by one whose first byte is zero, since path_text
    // stops there. The PATH line is printed first so the reader sees the empty quotes.
    if (dir.empty()) {
        r.problem("PATH empty", "PATH names no folder; it is the folder that holds dsp/");
        return false;
    }
    if (path->type != zadador::registry::kTypeString) {
        r.note("PATH is usually a string; the library takes its bytes as text");
    }
    return true;
}

// A PATH of an install's shape (<prefix>/share/zadador) that is not the
// loaded library's own: a prefix copied or moved keeps the absolute PATH its
// install wrote.
void note_other_prefix(Report& r, const std::string& folder, bool named) {
    const LibraryLoad& load = load_library();
    if (load.path.find('/') == std::string::npos) {
        return;  // found by the loader's search: its folder is unknown
    }
    // With an error code passed in, a path that cannot be resolved does not throw. The failure
    // leaves own empty and the comparison is given up, as suits a mere note.
    std::error_code ec;
    const std::filesystem::path library = std::filesystem::weakly_canonical(load.path, ec);
    const std::string own = ec ? std::string() : rules::InstallFolderFor(library.string());
    if (own.empty()) {
        return;
    }
    // Both sides are brought to canonical form, so a symbolic link or a ".." in one of them does
    // not make the same folder look like another.
    const std::filesystem::path mine = std::filesystem::weakly_canonical(own, ec);
    const std::filesystem::path theirs = std::filesystem::weakly_canonical(folder, ec);
    const bool install_shaped =
        theirs.filename() == "zadador" && theirs.parent_path().filename() == "share";
    // With the default registry file any folder other than the library's own gets the note. With a
    // registry named by ZADADOR_REGISTRY, only one ending in share/zadador does, so a folder of
    // one's own choosing passes without a word.
    if (theirs == mine || (named && !install_shaped)) {
        return;
    }
    r.note("PATH names " + theirs.string() + ", not the folder of the library's own prefix (" +
           mine.string() +
           "): it belongs to another install, or to this one before it was "
           "copied or moved; the registry is read as it is");
}

void check_configuration(Report& r, int variant) {
    const char* env = std::getenv("ZADADOR_REGISTRY");
    // A variable set to nothing counts as not set.
    const bool named = env != nullptr && *env != '\0';
    const std::string file = library_registry_file();
    const std::string key_name =
        zadador::registry::MachineKeyName(zadador::registry::kParametersSubkey);
    if (!check_registry_file(r, file, key_name, named, variant)) {
        return;
    }
    // Declared here rather than in read_key because the key found belongs to this document, which
    // has to live as long as the key is used.
    text::Document doc;
    const text::Key* key = read_key(r, file, key_name, doc);
    if (key == nullptr) {
        return;
    }
    // Reported ahead of PATH so that it still appears when PATH ends the check.
    report_timeout(r, *key);
    std::string dir;
    if (!read_path(r, *key, key_name, dir)) {
        return;
    }
    r.line("path limit", limit_words());
    // A PATH ending in a folder named dsp that has no dsp/ of its own names
    // the images' folder instead of its parent.
    std::string slash = rules::AsFile(dir);
    // Without this "/opt/x/dsp/" would have an empty last part and the dsp test would miss it. The
    // length test leaves a lone "/" standing.
    while (slash.size() > 1 && slash.back() == '/') {
        slash.pop_back();
    }
    note_other_prefix(r, slash, named);
    const std::size_t base = slash.rfind('/');
    const std::string leaf = base == std::string::npos ? slash : slash.substr(base + 1);
    // A folder named dsp is accepted when it has a dsp/ of its own, for then it is a proper
    // parent.
    if (leaf == "dsp" && !is_directory(slash + "/dsp")) {
        // The three cases: "dsp" has no slash and gives ".", "/dsp" has its slash at 0 and gives
        // "/", and "/opt/x/dsp" gives "/opt/x".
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
    // The PATH goes on as the registry has it, not in the trimmed form, because its own characters
    // count towards the limit.
    check_images(r, dir, variant);
}

// Neither number is range-checked on the command line. A board outside 0..15 shows up as return
// code 4 of ZOBAR_Libinit.
struct DoctorOptions {
    int board = 0;
    int variant = 0;
    bool no_start = false;
};

void start_board(Report& r, const DoctorOptions& options) {
    const int board = options.board, variant = options.variant;
    const int rc = ZOBAR_Libinit(board, variant);
    // ZOBAR_InitMessage's words for 5 send the reader to doctor; doctor has
    // checked the set-up already and says what is left.
    const std::string message =
        rc == ZOBAR_INIT_NO_PROGRAM
            ? "the board program did not load: the set-up above looks right, so the driver "
              "refused the image itself (damaged, or not a board program image)"
            : ZOBAR_InitMessage(rc);
    r.line("ZOBAR_Libinit(" + std::to_string(board) + ", " + std::to_string(variant) + ")",
           std::to_string(rc) + ": " + message);
    if (rc != ZOBAR_INIT_READY) {
        // Indexed by the return code, so the order must follow the codes. Entry 0 is a filler: the
        // test below admits 1 to 5, and any other code gets the general words.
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
    // Tried only once the board is ready. A transform size of 1024 is put to the running program,
    // and any answer but 0 counts as a refusal.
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
    // Stands before the not-ready exit so that both outcomes are worded for a run without a start.
    // The exit code still tells them apart.
    if (options.no_start) {
        std::cout << (r.ok() ? "not started (--no-start): the registry, PATH and the image "
                               "files are in place; whether the driver takes the image shows "
                               "only when the board starts\n"
                             : "not started (--no-start); not ready: " + r.first() + "\n");
        return r.ok() ? 0 : kExitBoard;
    }
    if (!r.ok()) {
        std::cout << "not ready: " << r.first() << " (the board was not started)\n";
        return kExitBoard;
    }
    start_board(r, options);
    // start_board adds to the same Report, which was free of problems until then, so a verdict
    // found here comes from the start itself.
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
    // The parser fills these fields through references after this function has returned. The
    // lambda's share of the pointer keeps them alive, so the returned CommandRun must be held
    // until parsing is over.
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
