// Centre-swapped square transfers. The board holds an n x n complex array in
// natural order; the caller holds it with each quadrant exchanged with the
// diagonally opposite one. With h = n / 2, board element (r, c) is the
// caller's element ((r + h) mod n, (c + h) mod n), in both directions and for
// every n of 1 or more. For n = 4:
//
//   caller            board
//   a b | c d         k l | i j
//   e f | g h   <->   o p | m n
//   ---------         ---------
//   i j | k l         c d | a b
//   m n | o p         g h | e f
//
// The walk visits the board words in strictly ascending address order, real
// word before imaginary word, one single-word driver operation per float,
// straight from or into the caller's array.
#include <cstddef>
#include <cstdint>

#include "board/command_channel.h"
#include "frame/board_context.h"
#include "transfer/area.h"
#include "transfer/transfers.h"
#include "zadador/vizi32.h"

namespace zadador::transfer {
namespace {

// Calls move(address, callerElement) for every board element in ascending
// address order, where callerElement is the caller's row-major index.
template <class Move>
int Walk(int area, int edge, Move move) {
    const std::int64_t elements = edge > 0 ? std::int64_t{edge} * edge : 0;
    if (!ValidArea(area) || !FitsWordCount(2 * elements) ||
        !FitsBoard(Board().areaAddress[area], elements, kElementBytes) || !WaitIdle()) {
        return 1;
    }
    const std::size_t n = edge > 0 ? static_cast<std::size_t>(edge) : 0;
    const std::size_t h = n / 2;
    BoardAddress address = Board().areaAddress[area];
    // Board row r is the caller's row (r + h) mod n; within it, board columns
    // 0 .. n-h-1 are the caller's columns h .. n-1, and the rest 0 .. h-1.
    for (std::size_t r = 0; r < n; ++r) {
        const std::size_t row = (r < n - h ? r + h : r + h - n) * n;
        for (std::size_t column = h; column < n; ++column, address += 8) {
            move(address, row + column);
        }
        for (std::size_t column = 0; column < h; ++column, address += 8) {
            move(address, row + column);
        }
    }
    return 0;
}

}  // namespace

int SetCplxDatas1S(int area, int edge, const float* data) {
    if (data == nullptr) {
        return 1;
    }
    return Walk(area, edge, [data](BoardAddress address, std::size_t e) {
        DrvWriteWord(address, &data[2 * e], 0);
        DrvWriteWord(address + 4, &data[2 * e + 1], 0);
    });
}

int SetCplxDatas2S(int area, int edge, const float* re, const float* im) {
    if (re == nullptr || im == nullptr) {
        return 1;
    }
    return Walk(area, edge, [re, im](BoardAddress address, std::size_t e) {
        DrvWriteWord(address, &re[e], 0);
        DrvWriteWord(address + 4, &im[e], 0);
    });
}

int GetCplxDatas1S(int area, int edge, float* data) {
    if (data == nullptr) {
        return 1;
    }
    return Walk(area, edge, [data](BoardAddress address, std::size_t e) {
        DrvReadWord(address, &data[2 * e]);
        DrvReadWord(address + 4, &data[2 * e + 1]);
    });
}

int GetCplxDatas2S(int area, int edge, float* re, float* im) {
    if (re == nullptr || im == nullptr) {
        return 1;
    }
    return Walk(area, edge, [re, im](BoardAddress address, std::size_t e) {
        DrvReadWord(address, &re[e]);
        DrvReadWord(address + 4, &im[e]);
    });
}

}  // namespace zadador::transfer
