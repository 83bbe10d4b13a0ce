/* example.c - the smallest complete use of ZADADOR.dll: the power spectrum
 * of a tone at bin 64 of 1024 samples, computed on the board, and the bin
 * where its peak is found.
 *
 * Build it in this folder (the parent of example\), with the folder's own
 * include\ and import library:
 *   MinGW (x64):        x86_64-w64-mingw32-gcc -Iinclude example\example.c libzadador.dll.a -o
 * example.exe MinGW (x86, x86-cdecl): i686-w64-mingw32-gcc -msse2 -Iinclude example\example.c
 * libzadador.dll.a -o example.exe Microsoft C:        cl /Iinclude example\example.c ZADADOR.lib
 * Run example.exe beside ZADADOR.dll and VIZI32.dll, with the registry value
 * PATH naming the folder that holds dsp\ (see zadador.reg). It prints the
 * peak's bin and "ok" when it is the tone's. */
#include <stdio.h>

#include "zadador/zadador.h"

#define N 1024
#define TONE_BIN 64

int main(void) {
    /* ZOBAR_R_Power reads N real samples and writes bins 0..N/2 over them;
     * the transforms need 2N floats, so 2N are allocated. */
    static float data[2 * N];
    int rc = ZOBAR_Libinit(0, 0);
    int i, peak = 0;
    if (rc != ZOBAR_INIT_READY) {
        fprintf(stderr, "ZOBAR_Libinit returned %d: %s\n", rc, ZOBAR_InitMessage(rc));
        return 1;
    }
    if (ZOBAR_Fftinit(N, 1) != 0) {
        fprintf(stderr, "ZOBAR_Fftinit(%d, 1) failed\n", N);
        return 1;
    }
    /* A cosine at bin 64 without a maths library: cos(2 pi 64 i / 1024) is
     * cos(2 pi i / 16), the 16 values of a turn in sixteenths, repeated. */
    for (i = 0; i < N; ++i) {
        static const float turn[16] = {1.0f,  0.92387953f,  0.70710678f,  0.38268343f,
                                       0.0f,  -0.38268343f, -0.70710678f, -0.92387953f,
                                       -1.0f, -0.92387953f, -0.70710678f, -0.38268343f,
                                       0.0f,  0.38268343f,  0.70710678f,  0.92387953f};
        data[i] = turn[(i * TONE_BIN * 16 / N) % 16];
    }
    if (ZOBAR_R_Power(data, 0) != 0) {
        fprintf(stderr, "ZOBAR_R_Power failed\n");
        return 1;
    }
    for (i = 1; i <= N / 2; ++i) {
        if (data[i] > data[peak]) {
            peak = i;
        }
    }
    printf("peak at bin %d of %d (power %g)\n", peak, N, data[peak]);
    if (peak != TONE_BIN) {
        return 1;
    }
    printf("ok\n");
    return 0;
}
