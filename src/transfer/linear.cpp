// Linear transfers. On the board, complex element k of an area lies at byte
// offset 8k (real part) and 8k + 4 (imaginary part). A real upload fills the
// real parts only and tells the board program with CMD_REALDATA; a real
// download takes count words packed from the area's start.
#include <cstdint>

#include "board/command_channel.h"
#include "board/commands.h"
#include "frame/board_context.h"
#include "transfer/area.h"
#include "transfer/transfers.h"
#include "zadador/vizi32.h"

namespace zadador::transfer {
namespace {

BoardAddress AreaStart(int area) {
    return Board().areaAddress[area];
}

// A valid area, and count units of unitBytes from its start that stay below
// the top of the board's address space.
bool Spans(int area, std::int64_t count, std::uint32_t unitBytes) {
    return ValidArea(area) && FitsBoard(AreaStart(area), count, unitBytes);
}

}  // namespace

int SetRealDatas(int area, int count, const float* data) {
    if (data == nullptr || !Spans(area, count, kElementBytes) || !WaitIdle()) {
        return 1;
    }
    BoardAddress address = AreaStart(area);
    for (int k = 0; k < count; ++k, address += 8) {
        DrvWriteWord(address, &data[k], 0);
    }
    return IssueCommand(CMD_REALDATA) != 0 ? 1 : 0;
}

int GetRealDatas(int area, int count, float* data) {
    if (data == nullptr || !Spans(area, count, kWordBytes) || !WaitIdle()) {
        return 1;
    }
    DrvReadBlock(AreaStart(area), count, data);
    return 0;
}

int SetCplxDatas1(int area, int count, const float* data) {
    if (data == nullptr || !Spans(area, count, kElementBytes) ||
        !FitsWordCount(2 * std::int64_t{count}) || !WaitIdle()) {
        return 1;
    }
    DrvWriteBlock(AreaStart(area), 2 * count, data, 0);
    return 0;
}

int GetCplxDatas1(int area, int count, float* data) {
    if (data == nullptr || !Spans(area, count, kElementBytes) ||
        !FitsWordCount(2 * std::int64_t{count}) || !WaitIdle()) {
        return 1;
    }
    DrvReadBlock(AreaStart(area), 2 * count, data);
    return 0;
}

int SetCplxDatas2(int area, int count, const float* re, const float* im) {
    if (re == nullptr || im == nullptr || !Spans(area, count, kElementBytes) || !WaitIdle()) {
        return 1;
    }
    BoardAddress address = AreaStart(area);
    for (int k = 0; k < count; ++k, address += 8) {
        DrvWriteWord(address, &re[k], 0);
        DrvWriteWord(address + 4, &im[k], 0);
    }
    return 0;
}

int GetCplxDatas2(int area, int count, float* re, float* im) {
    if (re == nullptr || im == nullptr || !Spans(area, count, kElementBytes) || !WaitIdle()) {
        return 1;
    }
    BoardAddress address = AreaStart(area);
    for (int k = 0; k < count; ++k, address += 8) {
        DrvReadWord(address, &re[k]);
        DrvReadWord(address + 4, &im[k]);
    }
    return 0;
}

}  // namespace zadador::transfer
