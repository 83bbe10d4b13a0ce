// Moving samples between the caller's arrays and the board's data areas.
//
// Every area transfer checks its pointers first, then the area number
// (0..2), then that its board extent ends at or below 2^32 (8 bytes per
// element for uploads and complex downloads, 4 per word for the real
// download; a count or edge of 0 or less spans nothing), and for the
// interleaved and centre-swapped ones that their word count fits a signed
// 32-bit int; a failed check returns 1 before any board access. Then it waits until busy reads 0
// and moves the data. Driver results of the moves are not examined.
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
