// Moving samples between the caller's arrays and the board's data areas.
//
// A transfer checks its arguments before any board access and returns 1 on a
// wrong one: its pointers, the area number (0..2), that its board extent ends
// at or below 2^32 (8 bytes per element for uploads and complex downloads, 4
// per word for the real download; a count or edge of 0 or less spans
// nothing), and, for the ...Datas1 forms, which hand the whole block to one
// driver call, and the centre-swapped ones, which make one single-word
// driver call per float, that the block's word count fits the driver's int.
// Then it waits until busy reads 0 and moves the data; the
// driver results of the moves are not examined. SetRealDatas also tells the
// board program with CMD_REALDATA and fails when that command does. The
// scalars move through the _cnsscl and _outscl words, not an area.
#pragma once

namespace zadador::transfer {

int SetScalar(float value);
int GetScalar(float* value);

int SetRealDatas(int area, int count, const float* data);
int GetRealDatas(int area, int count, float* data);
int SetCplxDatas1(int area, int count, const float* data);
int GetCplxDatas1(int area, int count, float* data);
int SetCplxDatas2(int area, int count, const float* re, const float* im);
int GetCplxDatas2(int area, int count, float* re, float* im);

int SetCplxDatas1S(int area, int edge, const float* data);
int SetCplxDatas2S(int area, int edge, const float* re, const float* im);
int GetCplxDatas1S(int area, int edge, float* data);
int GetCplxDatas2S(int area, int edge, float* re, float* im);

}  // namespace zadador::transfer
