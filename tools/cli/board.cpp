/*
 * Opens the board library through a registry picked from the options, the environment or the disk,
 * then sets transform sizes on it. The constructor throws unless the library reports ready, so
 * size() and size_2d() run only on an opened board. The wait limit is one value for the whole
 * process: the constructor writes it before the first library call, and fail() compares it with
 * the time a failed call took to tell a timeout from another error.
 */
#include "board.h"

#include <zadador/zadador.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "errors.h"
#include "library_loader.h"
#include "path_rules/path_rules.h"

namespace fs = std::filesystem;

namespace zt {

// The library's wait limit when the registry names none.
constexpr int kLibraryWaitMs = static_cast<int>(zadador::path_rules::kDefaultWaitLimitMs);

int& wait_limit_ms() {
    static int limit = -1;
    return limit;
}

// With a limit of 30000, a failure after 30000 ms or more is worded as no answer and one after 12
// ms as what alone; a limit of 0 or -1 skips the test.
void fail(const std::string& what, std::chrono::steady_clock::duration took) {
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    const int limit = wait_limit_ms();
    if (limit > 0 && ms >= limit) {
        throw BoardError("board did not answer within " + std::to_string(limit) + " ms (" + what +
                         " after " + std::to_string(ms) + " ms)");
    }
    throw BoardError(what);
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
        // An empty ZADADOR_REGISTRY counts as unset here too. Without --timeout, registry_ stays
        // null, so the environment is left alone and the limit stays -1.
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
        // Must come before ZOBAR_Libinit, which works from the registry the variable names.
        setenv("ZADADOR_REGISTRY", registry_->file().c_str(), 1);
    }
    const auto start = std::chrono::steady_clock::now();
    // Not run through call(), which takes 0 as success: this result is compared with
    // ZOBAR_INIT_READY, and the message adds which registry or images were used.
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
    // Cleared first, so that after a refused size size() gives 0 and not the previous size.
    n_ = 0;
    call("ZOBAR_Fftinit(" + std::to_string(n) + ", " + std::to_string(options_.mode) + ")",
         [&] { return ZOBAR_Fftinit(n, options_.mode); });
    n_ = n;
}

}  // namespace zt
