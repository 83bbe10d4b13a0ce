/*
 * archive_check.h - what the clients of the Windows release archive check,
 * written for both: the MinGW client, with the C runtime, and the
 * Microsoft-style one, without (no library calls here, no 64-bit division).
 *
 * A square wave of period 32 over N = 1024 samples has its fundamental, the
 * largest bin of the power spectrum, at bin 1024 / 32 = 32; its next
 * harmonic, bin 96, carries a ninth of that power.
 */
#ifndef ZADADOR_TESTS_PACKAGE_ARCHIVE_CHECK_H
#define ZADADOR_TESTS_PACKAGE_ARCHIVE_CHECK_H

#include "zadador/zadador.h"

#define ARCHIVE_N 1024
#define ARCHIVE_PERIOD 32

static float archive_data[2 * ARCHIVE_N];

/* say(what, value) reports one line. Returns the number of failed checks. */
static int archive_checks(void (*say)(const char* what, int value)) {
    int failures = 0;
    int i;
    int peak = 0;
    int result = ZOBAR_Libinit(0, 0);
    say("ZOBAR_Libinit", result);
    failures += result != 0;
    result = ZOBAR_Fftinit(ARCHIVE_N, 1);
    say("ZOBAR_Fftinit", result);
    failures += result != 0;
    for (i = 0; i < ARCHIVE_N; ++i) {
        archive_data[i] = (i % ARCHIVE_PERIOD) < ARCHIVE_PERIOD / 2 ? 1.0f : -1.0f;
    }
    result = ZOBAR_R_Power(archive_data, 0);
    say("ZOBAR_R_Power", result);
    failures += result != 0;
    for (i = 1; i <= ARCHIVE_N / 2; ++i) {
        if (archive_data[i] > archive_data[peak]) {
            peak = i;
        }
    }
    say("peak bin (expected 32)", peak);
    failures += peak != ARCHIVE_N / ARCHIVE_PERIOD;
    /* Power ratio of the fundamental to the third harmonic: 9. */
    result = (int)(archive_data[32] / archive_data[96] + 0.5f);
    say("bin 32 / bin 96 (expected 9)", result);
    failures += result != 9;
    result = voDUZADAZ();
    say("voDUZADAZ (expected 42)", result);
    failures += result != 42;
    say("zEZOVIVE (expected 0)", zEZOVIVE);
    failures += zEZOVIVE != 0;
    return failures;
}

#endif
