// board.h - the program's hold on the board: where the board program comes
// from, ZOBAR_Libinit, ZOBAR_Fftinit, and turning result codes into errors.
#ifndef ZADADOR_TOOLS_BOARD_H
#define ZADADOR_TOOLS_BOARD_H

#include <memory>
#include <string>
#include <vector>

namespace zt {

struct BoardOptions {
    int board = 0;
    int variant = 0;
    int mode = 1;
    std::string images;  // directory holding brelmo.out / rurozaz.out; empty: find them
    int timeout_ms = 0;  // wait limit written into a private registry; 0: library default
};

// Throws BoardError naming the call when rc is not 0.
void check(int rc, const std::string& call);

// A short-lived directory under /tmp with dsp/ links to the board program
// images and a registry file naming it; removed on destruction and when the
// program is interrupted.
class PrivateRegistry {
  public:
    PrivateRegistry(const std::string& images, int timeout_ms);
    ~PrivateRegistry();
    PrivateRegistry(const PrivateRegistry&) = delete;
    PrivateRegistry& operator=(const PrivateRegistry&) = delete;

    const std::string& file() const { return file_; }
    const std::string& directory() const { return dir_; }

  private:
    std::string dir_, file_;
    std::vector<std::string> links_;
};

// The directory of the board program images next to the running program:
// ../dsp (build tree) or ../share/zadador/dsp (installed). Empty when
// neither holds the image the variant needs.
std::string find_images(int variant);

// The image file name for a variant.
const char* image_name(int variant);

// The registry file the loaded library reads: ZADADOR_REGISTRY, else the
// install's own file beside the library.
std::string library_registry_file();

class Board {
  public:
    // Uses the user's registry (ZADADOR_REGISTRY, or the install's registry
    // file when it exists) unless images is given; otherwise makes a private
    // one.
    // Then ZOBAR_Libinit. Throws BoardError / ToolError.
    explicit Board(const BoardOptions& options);
    ~Board();

    // ZOBAR_Fftinit(n, mode) unless n is already set.
    void size(int n);
    int size() const { return n_; }
    int mode() const { return options_.mode; }

  private:
    BoardOptions options_;
    std::unique_ptr<PrivateRegistry> registry_;
    int n_ = 0;
};

}  // namespace zt

#endif
