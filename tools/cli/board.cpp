#include "board.h"

#include <signal.h>
#include <unistd.h>
#include <zadador/zadador.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "errors.h"
#include "frame/registry/default_location.h"
#include "frame/registry/registry_text.h"
#include "library_loader.h"

namespace fs = std::filesystem;

namespace zt {
namespace {

// Paths to remove when a signal ends the program: files first, then the
// directories, in reverse order of creation. Plain arrays, so that the
// handler only calls async-signal-safe functions.
constexpr int kMaxPaths = 8;
constexpr std::size_t kMaxPath = 256;
char g_paths[kMaxPaths][kMaxPath];
bool g_is_dir[kMaxPaths];
volatile sig_atomic_t g_count = 0;

void remember(const std::string& path, bool dir) {
    if (g_count < kMaxPaths && path.size() < kMaxPath) {
        std::memcpy(g_paths[g_count], path.c_str(), path.size() + 1);
        g_is_dir[g_count] = dir;
        g_count = g_count + 1;
    }
}

extern "C" void on_signal(int sig) {
    for (int i = g_count - 1; i >= 0; --i) {
        if (g_is_dir[i]) {
            rmdir(g_paths[i]);
        } else {
            unlink(g_paths[i]);
        }
    }
    g_count = 0;
    signal(sig, SIG_DFL);
    raise(sig);
}

std::string self_directory() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

}  // namespace

// The library's wait limit when the registry names none.
constexpr int kLibraryWaitMs = 30000;

int& wait_limit_ms() {
    static int limit = -1;
    return limit;
}

void fail(const std::string& what, std::chrono::steady_clock::duration took) {
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    const int limit = wait_limit_ms();
    if (limit > 0 && ms >= limit) {
        throw BoardError("board did not answer within " + std::to_string(limit) + " ms (" + what +
                         " after " + std::to_string(ms) + " ms)");
    }
    throw BoardError(what);
}

const char* image_name(int variant) {
    return variant == 0 ? "brelmo.out" : "rurozaz.out";
}

std::string find_images(int variant) {
    const std::string self = self_directory();
    if (self.empty()) {
        return {};
    }
    for (const char* rel : {"../dsp", "../share/zadador/dsp"}) {
        std::error_code ec;
        const fs::path dir = fs::weakly_canonical(fs::path(self) / rel, ec);
        if (!ec && fs::is_regular_file(dir / image_name(variant), ec)) {
            return dir.string();
        }
    }
    return {};
}

PrivateRegistry::PrivateRegistry(const std::string& images, int timeout_ms,
                                 const std::string& user_file) {
    char pattern[] = "/tmp/zadador-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw ToolError(std::string("cannot make a temporary directory in /tmp (") +
                        std::strerror(errno) + ")");
    }
    dir_ = pattern;
    static bool handlers = false;
    if (!handlers) {
        handlers = true;
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
            signal(sig, on_signal);
        }
    }
    remember(dir_, true);
    file_ = dir_ + "/registry.reg";
    namespace registry = zadador::registry;
    registry::text::Document doc;
    if (!user_file.empty()) {
        // The user's registry, with the wait limit replaced and every other
        // value kept.
        std::ifstream in(user_file, std::ios::binary);
        std::ostringstream whole;
        whole << in.rdbuf();
        if (!in) {
            throw ToolError(user_file + ": cannot read the registry");
        }
        std::string error;
        if (!registry::text::Parse(whole.str(), doc, &error)) {
            throw ToolError(user_file + ": " + error);
        }
    }
    auto& key = doc.Add(registry::MachineKeyName(registry::kParametersSubkey));
    const std::string dsp = dir_ + "/dsp";
    std::error_code ec;
    if (user_file.empty()) {
        fs::create_directory(dsp, ec);
        if (ec) {
            throw ToolError(dsp + ": cannot make directory (" + ec.message() + ")");
        }
        remember(dsp, true);
        const fs::path source = fs::absolute(images, ec);
        for (int variant : {0, 1}) {
            const fs::path target = source / image_name(variant);
            if (!fs::is_regular_file(target, ec)) {
                continue;
            }
            const std::string link = dsp + "/" + image_name(variant);
            fs::create_symlink(target, link, ec);
            if (ec) {
                throw ToolError(link + ": cannot link the board program (" + ec.message() + ")");
            }
            links_.push_back(link);
            remember(link, false);
        }
        key.SetString("PATH", dir_);
    }
    // 0 is a valid limit: wait for ever.
    if (timeout_ms >= 0) {
        key.SetDword("TIMEOUT", static_cast<std::uint32_t>(timeout_ms));
    }
    remember(file_, false);
    remember(file_ + ".new", false);
    std::string error;
    if (!registry::text::WriteFile(file_, doc, &error)) {
        throw ToolError(error);
    }
}

PrivateRegistry::~PrivateRegistry() {
    std::error_code ec;
    fs::remove(file_, ec);
    fs::remove(file_ + ".new", ec);
    for (const auto& link : links_) {
        fs::remove(link, ec);
    }
    fs::remove(dir_ + "/dsp", ec);
    fs::remove(dir_, ec);
    g_count = 0;
}

std::string library_registry_file() {
    const char* env = std::getenv("ZADADOR_REGISTRY");
    if (env != nullptr && *env != '\0') {
        return env;
    }
    const LibraryLoad& load = load_library();
    return zadador::registry::DefaultFileFor(load.path);
}

Board::Board(const BoardOptions& options) : options_(options) {
    require_library();
    // The library's limit when the registry gives none is 30 s; the user's
    // registry may give another, which only --timeout makes known here.
    wait_limit_ms() = options.timeout_ms >= 0 ? options.timeout_ms : -1;
    std::string where;
    const char* env = std::getenv("ZADADOR_REGISTRY");
    const std::string installed = library_registry_file();
    std::error_code ec;
    if (!options.images.empty()) {
        if (!fs::is_directory(options.images, ec)) {
            throw ToolError("--images " + options.images + ": no such directory");
        }
        registry_ = std::make_unique<PrivateRegistry>(options.images, options.timeout_ms);
        where = "images from " + options.images;
    } else if ((env != nullptr && *env != '\0') || fs::exists(installed, ec)) {
        const std::string user = env != nullptr && *env != '\0' ? env : installed;
        where = "registry " + user;
        if (options.timeout_ms >= 0) {
            // A private copy that adds the wait limit.
            registry_ = std::make_unique<PrivateRegistry>("", options.timeout_ms, user);
            where += " with --timeout";
        }
    } else {
        const std::string found = find_images(options.variant);
        if (found.empty()) {
            throw ToolError(std::string("cannot find the board program (") +
                            image_name(options.variant) +
                            ") next to this program; give --images DIR or set ZADADOR_REGISTRY");
        }
        registry_ = std::make_unique<PrivateRegistry>(found, options.timeout_ms);
        where = "images from " + found;
    }
    if (registry_ && options.timeout_ms < 0) {
        wait_limit_ms() = kLibraryWaitMs;  // a private registry names no limit
    }
    if (registry_) {
        setenv("ZADADOR_REGISTRY", registry_->file().c_str(), 1);
    }
    const auto start = std::chrono::steady_clock::now();
    const int rc = ZOBAR_Libinit(options.board, options.variant);
    if (rc != ZOBAR_INIT_READY) {
        const std::string call = "ZOBAR_Libinit returned " + std::to_string(rc) + " (" +
                                 ZOBAR_InitMessage(rc) + "; " + where + ")";
        fail(call, std::chrono::steady_clock::now() - start);
    }
}

Board::~Board() = default;

// The size first: a size the board refuses is not planned.
void Board::size(int n) {
    set_size(n);
    keep_board_plans(1, n);
}

void Board::size_2d(int n) {
    set_size(n);
    keep_board_plans(2, n);
}

void Board::set_size(int n) {
    n_ = 0;
    call("ZOBAR_Fftinit(" + std::to_string(n) + ", " + std::to_string(options_.mode) + ")",
         [&] { return ZOBAR_Fftinit(n, options_.mode); });
    n_ = n;
}

}  // namespace zt
