// frame/, the board context: its one instance, zero at load apart from the
// two fixed bases, never allocated.
#include "frame/board_context.h"

namespace zadador {
namespace {
constinit BoardContext g_board{};
}  // namespace

BoardContext& Board() {
    return g_board;
}

}  // namespace zadador
