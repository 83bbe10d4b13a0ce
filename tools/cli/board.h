// board.h - the program's hold on the board: ZOBAR_Libinit with the
// registry that names the board program, ZOBAR_Fftinit, and turning result
// codes into errors (board_images.h finds the images, private_registry.h
// writes a registry for one run).
#ifndef ZADADOR_TOOLS_BOARD_H
#define ZADADOR_TOOLS_BOARD_H

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "board_images.h"
#include "private_registry.h"

namespace zt {

struct BoardOptions {
    int board = 0;
    int variant = 0;
    int mode = 1;
    std::string images;   // directory holding brelmo.out / rurozaz.out; empty: find them
    int timeout_ms = -1;  // wait limit for the registry; 0: for ever; -1: the registry's own
};

// The wait limit the library applies, in ms (0: for ever), as far as the
// program knows it: -1 when the user's registry sets it and --timeout does
// not. Board sets it.
int& wait_limit_ms();

// Throws BoardError for a failed call described by what; a call that took
// at least the wait limit is reported as the board not answering.
[[noreturn]] void fail(const std::string& what, std::chrono::steady_clock::duration took);

// Runs one library call (run returns its result code); throws BoardError
// naming the call when the result is not 0.
template <class Run>
void call(const std::string& name, Run&& run) {
    const auto start = std::chrono::steady_clock::now();
    const int rc = run();
    if (rc != 0) {
        fail(name + " returned " + std::to_string(rc), std::chrono::steady_clock::now() - start);
    }
}

// Has the emulated board make its full measured plans of n-point (rank 1)
// or n x n (rank 2) transforms and keep them, where its wisdom has none, so
// that only the first run at a size pays for them (said on stderr when that
// takes more than a second). Once a process for each size; nothing for a
// real board, and nothing when the plans cannot be made or the size is one
// the board plans itself.
void keep_board_plans(int rank, int n);

class Board {
  public:
    // With --images, a private registry naming them; else the user's
    // registry (ZADADOR_REGISTRY, or the install's registry file when it
    // exists); else a private registry naming the images next to this
    // program. Then ZOBAR_Libinit. Throws BoardError / ToolError.
    explicit Board(const BoardOptions& options);
    ~Board();

    // ZOBAR_Fftinit(n, mode), for n-point transforms (size) or n x n ones
    // (size_2d). Then the board makes and keeps its full plans of that size
    // where it has none (keep_board_plans).
    void size(int n);
    void size_2d(int n);
    int size() const { return n_; }
    int mode() const { return options_.mode; }

  private:
    void set_size(int n);

    BoardOptions options_;
    std::unique_ptr<PrivateRegistry> registry_;
    int n_ = 0;
};

}  // namespace zt

#endif
