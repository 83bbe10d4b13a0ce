// frame/, initialisation: bringing the board from nothing to a ready state
// (ZOBAR_Libinit) and giving it the transform size (ZOBAR_Fftinit).
#pragma once

#include <cstdint>

namespace zadador {

// Reads the configured directory ("PATH") into BoardContext::programPath and
// the wait limit ("TIMEOUT") from the registry. 0 when "PATH" was read,
// 1 otherwise.
int ReadConfiguredPath();

// 0 when n is a power of two of at least 2, 1 otherwise.
int IsPowerOfTwo(int n);

int Libinit(int board, int variant);
int Fftinit(int size, int mode);

}  // namespace zadador
