/* The public header is C: this file compiles as C11 and calls every export
 * through it. Run without a configured board, every call is refused. */
#include <stdio.h>
#include <string.h>

#include "zadador/zadador.h"

int main(void) {
    /* Sized for the largest slice named below: eight complex values take 16 floats, and data + 32
       still leaves 32 floats behind it. */
    float data[64] = {0};
    float result = 0.0f;
    int failures = 0;
    /* Nothing is ready yet: every call is refused with 1. */
    const int refused[] = {
        ZOBAR_Fftinit(8, 1),
        ZOBAR_Command(3),
        ZOBAR_SetScalar(1.0f),
        ZOBAR_GetScalar(&result),
        ZOBAR_SetRealDatas(0, 8, data),
        ZOBAR_GetRealDatas(0, 8, data),
        ZOBAR_SetCplxDatas1(0, 8, data),
        ZOBAR_GetCplxDatas1(0, 8, data),
        ZOBAR_SetCplxDatas2(0, 8, data, data + 8),
        ZOBAR_GetCplxDatas2(0, 8, data, data + 8),
        ZOBAR_SetCplxDatas1S(2, 2, data),
        ZOBAR_SetCplxDatas2S(2, 2, data, data + 4),
        ZOBAR_GetCplxDatas1S(2, 2, data),
        ZOBAR_GetCplxDatas2S(2, 2, data, data + 4),
        ZOBAR_SetFilter(data),
        ZOBAR_SetWindow(data),
        ZOBAR_EjectWindow(),
        ZOBAR_Rfft(data),
        ZOBAR_Cfft(data),
        ZOBAR_Ifft(data),
        ZOBAR_R_Logpower(data, 1),
        ZOBAR_C_Logpower(data, 1),
        ZOBAR_R_Power(data, 1),
        ZOBAR_C_Power(data, 1),
        ZOBAR_PeakScan(data, &result),
        ZOBAR_OverAll(data, &result),
        ZOBAR_POverAll(data, &result, 1, 2),
        ZOBAR_2D_Rfft(data, 0),
        ZOBAR_2D_Cfft(data, 0),
        ZOBAR_2D_Ifft(data, 0),
        ZOBAR_2D_Cross_corr(data, data + 32),
    };
    /* The calls have all run by now, while the array was being initialised. The printed number is
       the position in that list, so call 0 is ZOBAR_Fftinit and call 1 is ZOBAR_Command. */
    for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
        if (refused[i] != 1) {
            fprintf(stderr, "call %u returned %d before initialisation\n", (unsigned)i, refused[i]);
            ++failures;
        }
    }
    /* Board 16 has to be turned down, so a result of 0 is the failure here. The three conditions
       share one count and print nothing. */
    if (ZOBAR_Libinit(16, 0) == 0 || voDUZADAZ() != 42 || zEZOVIVE != 0) {
        ++failures;
    }
    /* The start-up results keep their numbers, and each has its own text. */
    const int codes[] = {ZOBAR_INIT_READY,       ZOBAR_INIT_NO_DRIVER, ZOBAR_INIT_NO_BOARD,
                         ZOBAR_INIT_NOT_STARTED, ZOBAR_INIT_BAD_BOARD, ZOBAR_INIT_NO_PROGRAM};
    /* The index doubles as the expected value: codes[4] must be 4, so reordering this array or
       renumbering the header's constants fails the test. */
    for (int i = 0; i < 6; ++i) {
        if (codes[i] != i) {
            ++failures;
        }
        /* Comparing only with smaller indices takes each pair once, 15 pairs for six codes, and
           never compares a message with itself. */
        for (int j = 0; j < i; ++j) {
            if (strcmp(ZOBAR_InitMessage(i), ZOBAR_InitMessage(j)) == 0) {
                fprintf(stderr, "results %d and %d share a message\n", i, j);
                ++failures;
            }
        }
    }
    /* 6 and -1 lie just outside the range 0..5 on either side, and both must get the same text. */
    if (strcmp(ZOBAR_InitMessage(6), ZOBAR_InitMessage(-1)) != 0) {
        ++failures;
    }
    /* The whole program reports as a single test, and the summary line appears only on success;
       otherwise the exit status of 1 tells the caller. */
    if (failures == 0) {
        puts("1 passed, 0 failed");
    }
    return failures == 0 ? 0 : 1;
}
