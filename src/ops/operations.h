// The spectral operations behind the exported entry points. Each calls the
// transfers through their exported entry points, so each transfer's own
// checks and wait apply.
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
