#include "board.h"

#include <signal.h>
#include <unistd.h>
#include <zadador/zadador.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "errors.h"
#include "frame/registry/registry_text.h"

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

void check(int rc, const std::string& call) {
    if (rc != 0) {
        throw BoardError(call + " returned " + std::to_string(rc));
    }
}

const char* libinit_reason(int code) {
    switch (code) {
        case 1:
            return "the driver did not open";
        case 2:
            return "the board did not open";
        case 3:
            return "the board program did not start";
        case 4:
            return "board number outside 0..15";
        case 5:
            return "no usable board program directory, or the program did not load";
        default:
            return "unexpected result";
    }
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

PrivateRegistry::PrivateRegistry(const std::string& images, int timeout_ms) {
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
    const std::string dsp = dir_ + "/dsp";
    std::error_code ec;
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
    file_ = dir_ + "/registry.reg";
    zadador::registry::text::Document doc;
    auto& key = doc.Add(zadador::registry::MachineKeyName(zadador::registry::kParametersSubkey));
    key.SetString("PATH", dir_);
    if (timeout_ms > 0) {
        key.SetDword("TIMEOUT", static_cast<std::uint32_t>(timeout_ms));
    }
    remember(file_, false);
    remember(file_ + ".new", false);
    std::string error;
    if (!zadador::registry::text::WriteFile(file_, doc, &error)) {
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

Board::Board(const BoardOptions& options) : options_(options) {
    std::string where;
    const char* env = std::getenv("ZADADOR_REGISTRY");
    std::error_code ec;
    if (!options.images.empty()) {
        if (!fs::is_directory(options.images, ec)) {
            throw ToolError("--images " + options.images + ": no such directory");
        }
        registry_ = std::make_unique<PrivateRegistry>(options.images, options.timeout_ms);
        where = "images from " + options.images;
    } else if (env != nullptr && *env != '\0') {
        where = std::string("registry ") + env;
    } else if (fs::exists("/etc/zadador/registry.reg", ec)) {
        where = "registry /etc/zadador/registry.reg";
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
    if (registry_) {
        setenv("ZADADOR_REGISTRY", registry_->file().c_str(), 1);
    }
    const int rc = ZOBAR_Libinit(options.board, options.variant);
    if (rc != 0) {
        throw BoardError("ZOBAR_Libinit returned " + std::to_string(rc) + " (" +
                         libinit_reason(rc) + "; " + where + ")");
    }
}

Board::~Board() = default;

void Board::size(int n) {
    n_ = 0;
    check(ZOBAR_Fftinit(n, options_.mode),
          "ZOBAR_Fftinit(" + std::to_string(n) + ", " + std::to_string(options_.mode) + ")");
    n_ = n;
}

}  // namespace zt
