// The spectral operations behind the exported entry points. They move data
// with the transfer layer's functions (transfer/transfers.h), called
// directly: the exported transfers add only the readiness guard, which the
// operation's own export has already applied, while each transfer's argument
// checks, its wait for busy and its result when that wait runs out are in
// the transfer functions themselves. An operation stops at the first
// transfer or command that fails, so a board that stops answering gets no
// further driver call from it. The window and filter tables
// (ops/tables.cpp) and the second spectrum of the board's cross-correlation
// (ops/cross_corr.cpp) go up with one DrvWriteBlock of their own.
#pragma once

namespace zadador::ops {

int Rfft(float* data);
int Cfft(float* data);
int Ifft(float* data);

int RPower(float* data, int mirror);
int CPower(float* data, int mirror);
int RLogpower(float* data, int mirror);
int CLogpower(float* data, int mirror);

int SetWindow(const float* table);
int EjectWindow();
int SetFilter(const float* table);

int OverAll(const float* data, float* result);
int POverAll(const float* data, float* result, int from, int to);
int PeakScan(const float* data, float* result);

int Rfft2d(float* data, int shift);
int Cfft2d(float* data, int shift);
int Ifft2d(float* data, int shift);

int CrossCorr2d(float* first, float* second);

}  // namespace zadador::ops
