// The wisdom subcommand: has the emulated board make its full measured
// transform plans once, so that later runs of any command plan at once and
// give the same output bytes run after run. Also the warm-up the demo runs.
#include <dlfcn.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "board.h"
#include "commands.h"
#include "errors.h"
#include "library_loader.h"

namespace zt {
namespace {

// vizi_emu_warm_up of the emulated driver that the library has loaded
// (privately, with the library); nullptr for a real board's driver, which
// has no such entry point and needs no plans.
using WarmUpFn = int (*)(int, const unsigned*, int);

WarmUpFn find_warm_up() {
    require_library();
    const std::string& driver = load_library().driver;
    void* handle = driver.empty() ? nullptr : dlopen(driver.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        return nullptr;
    }
    auto* fn = reinterpret_cast<WarmUpFn>(dlsym(handle, "vizi_emu_warm_up"));
    dlclose(handle);  // the library keeps it loaded
    return fn;
}

std::vector<unsigned> powers_of_two(unsigned largest) {
    std::vector<unsigned> out;
    for (unsigned n = 2; n <= largest; n *= 2) {
        out.push_back(n);
    }
    return out;
}

void check_sizes(const char* option, const std::vector<int>& sizes, long long limit) {
    for (const int n : sizes) {
        require_size(option, n, limit);
    }
}

}  // namespace

WarmUpResult warm_up_board(const std::vector<int>& sizes_1d, const std::vector<int>& sizes_2d) {
    const WarmUpFn warm_up = find_warm_up();
    if (warm_up == nullptr) {
        return WarmUpResult::not_needed;
    }
    for (const auto& [rank, sizes] : {std::pair{1, &sizes_1d}, std::pair{2, &sizes_2d}}) {
        const std::vector<unsigned> u(sizes->begin(), sizes->end());
        switch (warm_up(rank, u.data(), static_cast<int>(u.size()))) {
            case 0:
                break;
            case 2:
                return WarmUpResult::not_kept;
            case 4:
                return WarmUpResult::not_needed;
            default:
                throw ToolError("the board's transform plans could not be made", kExitBoard);
        }
    }
    return WarmUpResult::kept;
}

void keep_board_plans(int rank, int n) {
    static std::set<std::pair<int, int>> checked;
    if (!checked.insert({rank, n}).second) {
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    WarmUpResult r = WarmUpResult::not_needed;
    try {
        r = rank == 1 ? warm_up_board({n}, {}) : warm_up_board({}, {n});
    } catch (const ToolError&) {
        return;  // the board plans the size itself, as without this
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds > 1.0 && r != WarmUpResult::not_needed) {
        const std::string what = rank == 1 ? std::to_string(n) + "-point"
                                           : std::to_string(n) + " x " + std::to_string(n);
        std::fprintf(stderr, "zadador: planned the board's %s transforms in %.1f s; %s\n",
                     what.c_str(), seconds,
                     r == WarmUpResult::kept
                         ? "kept, so later runs at this size skip this"
                         : "not kept (wisdom is off or the cache folder cannot be written)");
    }
}

namespace {

struct WisdomOptions {
    std::vector<int> sizes_1d, sizes_2d;  // both empty: the default sets
    bool quiet = false;
};

int run_wisdom(const WisdomOptions& o) {
    check_sizes("--size", o.sizes_1d, 1LL << 26);
    check_sizes("--size-2d", o.sizes_2d, 4096);
    std::vector<int> one(o.sizes_1d), two(o.sizes_2d);
    if (one.empty() && two.empty()) {
        for (const unsigned n : powers_of_two(65536)) {
            one.push_back(static_cast<int>(n));
        }
        // 2048: correlate's patch search reaches it by default for images
        // larger than 1024.
        for (const unsigned n : powers_of_two(2048)) {
            two.push_back(static_cast<int>(n));
        }
    }
    const auto start = std::chrono::steady_clock::now();
    const WarmUpResult r = warm_up_board(one, two);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    switch (r) {
        case WarmUpResult::kept:
            if (!o.quiet) {
                std::printf(
                    "planned %zu 1-D and %zu 2-D sizes in %.1f s; kept in the wisdom "
                    "file\n",
                    one.size(), two.size(), seconds);
            }
            return 0;
        case WarmUpResult::not_kept:
            throw ToolError(
                "the board's plans were not kept: wisdom is off (ZADADOR_EMU wisdom=off) or the "
                "cache folder cannot be written");
        case WarmUpResult::not_needed:
            break;
    }
    if (!o.quiet) {
        std::printf("the board's driver needs no plans\n");
    }
    return 0;
}

}  // namespace

CommandRun setup_wisdom(CLI::App& app, CommonOptions&) {
    auto o = std::make_shared<WisdomOptions>();
    app.add_option("--size", o->sizes_1d, "1-D sizes to plan, repeatable (default 2..65536)");
    app.add_option("--size-2d", o->sizes_2d, "2-D sizes to plan, repeatable (default 2..2048)");
    app.add_flag("-q,--quiet", o->quiet, "Print nothing on success");
    return [o] { return run_wisdom(*o); };
}

}  // namespace zt
