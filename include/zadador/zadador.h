/*
 * zadador.h - Fourier transforms and spectral measures on a DSP board.
 *
 * Usage: ZOBAR_Libinit(board, variant) once, then ZOBAR_Fftinit(N, mode) for
 * a transform size N (a power of two of at least 2), then any operation any
 * number of times. ZOBAR_Fftinit may be called again to change N. There is
 * no closing call.
 *
 * Results: 0 means success. Every failure returns 1, except ZOBAR_Libinit,
 * whose codes 1..5 name the failed step, and ZOBAR_Command, which returns the
 * board program's result word unchanged.
 *
 * Readiness: until a ZOBAR_Libinit has returned 0, every function below
 * except ZOBAR_Libinit returns 1 without touching the board. Until a
 * ZOBAR_Fftinit has then returned 0, every function that needs N or the data
 * areas returns 1 without touching the board; ZOBAR_Command, the scalar
 * transfers, ZOBAR_EjectWindow and ZOBAR_Fftinit work. A board that stops
 * answering for longer than the configured limit makes the call that waits
 * return 1 and leaves the library not ready until the next successful
 * ZOBAR_Libinit.
 *
 * Arrays belong to the caller and are used only during the call. Samples are
 * 32-bit IEEE-754 floats moved to and from the board bit for bit. Complex
 * arrays named ...Datas1 are interleaved (re, im, re, im, ...); those named
 * ...Datas2 are split into re[] and im[]; a trailing S means the square
 * array is centre-swapped on the caller's side.
 *
 * Array lengths: each function below says how many floats it reads from
 * and writes to each array; the caller allocates at least that many. N is
 * the size of the last successful ZOBAR_Fftinit. The values the board
 * program computes (transforms, spectra, the band values and the peak scan)
 * are described as the emulated board computes them; docs/board-program.md
 * has the full definitions.
 *
 * Calls must not overlap: the library drives one board from one thread.
 */
#ifndef ZADADOR_ZADADOR_H
#define ZADADOR_ZADADOR_H

/* ZADADOR_CALL: the calling convention this library was built with. */
#include "zadador/config.h"

#if defined(_WIN32)
#if defined(ZADADOR_BUILDING_LIBRARY)
/* The linker's .def, made from src/exports.table, alone names the exports:
 * on x86 a dllexport would add the decorated names under extra ordinals. */
#define ZADADOR_API
#define ZADADOR_CLASS_API
#else
#define ZADADOR_API __declspec(dllimport)
#define ZADADOR_CLASS_API __declspec(dllimport)
#endif
#else
#if defined(ZADADOR_BUILDING_LIBRARY)
#define ZADADOR_API __attribute__((visibility("default")))
#else
#define ZADADOR_API
#endif
#define ZADADOR_CLASS_API ZADADOR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Initialisation ---------------------------------------------------- */

/* Finds the board program's directory in the configuration (value "PATH"),
 * loads "<dir>\dsp\brelmo.out" (variant 0) or "<dir>\dsp\rurozaz.out"
 * (any other variant) onto board 0..15, starts it and records its symbols.
 * The result is one of the ZOBAR_INIT_ codes below. */
ZADADOR_API int ZADADOR_CALL ZOBAR_Libinit(int board, int variant);

/* ---- Results of ZOBAR_Libinit ------------------------------------------ */
/* The board is started and its program's symbols recorded. */
#define ZOBAR_INIT_READY 0
/* DrvOpen failed: the driver found no board hardware or could not start. */
#define ZOBAR_INIT_NO_DRIVER 1
/* DrvBoardOpen refused the board number. */
#define ZOBAR_INIT_NO_BOARD 2
/* The board program was loaded but DrvRunProgram did not start it. */
#define ZOBAR_INIT_NOT_STARTED 3
/* The board number is outside 0..15. */
#define ZOBAR_INIT_BAD_BOARD 4
/* No usable board program: the registry file or key is missing, PATH is
 * missing or longer than its field, the composed "<PATH>\dsp\<image>" path
 * exceeds 69 characters, or DrvLoadProgram refused the file (missing or not
 * a board program; a PATH naming the dsp folder itself ends here). */
#define ZOBAR_INIT_NO_PROGRAM 5

/* A one-line English description of a ZOBAR_Libinit result; never null.
 * Header-only, so that it is not an export of the library. */
static inline const char* ZOBAR_InitMessage(int code) {
    switch (code) {
        case ZOBAR_INIT_READY:
            return "the board is ready";
        case ZOBAR_INIT_NO_DRIVER:
            return "the driver did not open";
        case ZOBAR_INIT_NO_BOARD:
            return "the board did not open";
        case ZOBAR_INIT_NOT_STARTED:
            return "the board program did not start";
        case ZOBAR_INIT_BAD_BOARD:
            return "board number outside 0..15";
        case ZOBAR_INIT_NO_PROGRAM:
            return "no usable board program: registry file, key or PATH value missing, the "
                   "path too long, or the program image did not load (run 'zadador doctor')";
        default:
            return "not a ZOBAR_Libinit result";
    }
}

/* Sets the transform size N (a power of two, at least 2) and the mode (1 or
 * 2, handed to the board program) and records where the board program placed
 * its data areas and tables. 0 on success, 1 on a bad argument or when the
 * board program refuses the size. */
ZADADOR_API int ZADADOR_CALL ZOBAR_Fftinit(int size, int mode);

/* ---- Raw commands ------------------------------------------------------ */

/* Hands code to the board program and returns its result word unchanged
 * (0 = success for the library's own codes). Does not wait for the board to
 * be idle first. */
ZADADOR_API int ZADADOR_CALL ZOBAR_Command(int code);

/* ---- Linear transfers and scalars ------------------------------------- */
/* area is 0, 1 or 2; a null pointer or another area returns 1 and moves
 * nothing. Counts are in complex elements for Cplx functions, in floats for
 * real ones. A transfer that would run past board address 2^32
 * (8 bytes per element or real value going up, 4 per real value coming
 * down, 8 * edge * edge for the square transfers below) also returns 1 and
 * moves nothing; a count or edge of 0 or less spans nothing. */

/* Writes value's 32 bits into the board program's input scalar (_cnsscl).
 * 0. */
ZADADOR_API int ZADADOR_CALL ZOBAR_SetScalar(float value);
/* Reads the board program's output scalar (_outscl) into *value: one float
 * written. */
ZADADOR_API int ZADADOR_CALL ZOBAR_GetScalar(float* value);

/* Reads data[0..count-1]: data[k] goes to the real part of element k, then
 * the board program is told the area holds real data. 1 also when the board
 * program refuses that. */
ZADADOR_API int ZADADOR_CALL ZOBAR_SetRealDatas(int area, int count, const float* data);
/* Writes data[0..count-1]: count words from the start of the area, what the
 * board program left packed there, such as the bins of a power spectrum. */
ZADADOR_API int ZADADOR_CALL ZOBAR_GetRealDatas(int area, int count, float* data);

/* count complex values, data[0..2*count-1] interleaved, in one block: read
 * by Set, written by Get. */
ZADADOR_API int ZADADOR_CALL ZOBAR_SetCplxDatas1(int area, int count, const float* data);
ZADADOR_API int ZADADOR_CALL ZOBAR_GetCplxDatas1(int area, int count, float* data);

/* count complex values from or to split arrays re[0..count-1] and
 * im[0..count-1]. */
ZADADOR_API int ZADADOR_CALL ZOBAR_SetCplxDatas2(int area, int count, const float* re,
                                                 const float* im);
ZADADOR_API int ZADADOR_CALL ZOBAR_GetCplxDatas2(int area, int count, float* re, float* im);

/* ---- Centre-swapped square transfers ---------------------------------- */
/* An edge x edge complex array in natural order on the board and
 * centre-swapped on the caller's side: board element (r, c) is the caller's
 * element ((r + h) mod edge, (c + h) mod edge), h = edge / 2. Interleaved
 * forms read or write 2*edge*edge floats, split forms edge*edge floats in
 * each of re and im. An edge of 0 or less moves nothing and returns 0. */
ZADADOR_API int ZADADOR_CALL ZOBAR_SetCplxDatas1S(int area, int edge, const float* data);
ZADADOR_API int ZADADOR_CALL ZOBAR_SetCplxDatas2S(int area, int edge, const float* re,
                                                  const float* im);
ZADADOR_API int ZADADOR_CALL ZOBAR_GetCplxDatas1S(int area, int edge, float* data);
ZADADOR_API int ZADADOR_CALL ZOBAR_GetCplxDatas2S(int area, int edge, float* re, float* im);

/* ---- Window and filter tables ------------------------------------------ */

/* Reads table[0..N/2]: one weight f[k] per bin, taken into use by the board
 * program. Later power spectra are P[k] = |X[k]|^2 * f[k], and the band
 * values weight |X[k]|^2 by f[k]. Load it again after every ZOBAR_Fftinit,
 * which forgets it. 1 also when the driver refuses the block write. */
ZADADOR_API int ZADADOR_CALL ZOBAR_SetFilter(const float* table);
/* Reads table[0..N-1]: window values w[n], applied by the board program to
 * the later 1-D forward transforms (each input x[n] becomes x[n] * w[n]).
 * ZOBAR_Fftinit forgets it. 1 also when the driver refuses the block write. */
ZADADOR_API int ZADADOR_CALL ZOBAR_SetWindow(const float* table);
/* Takes the window out of use again (0 also when none is loaded). */
ZADADOR_API int ZADADOR_CALL ZOBAR_EjectWindow(void);

/* ---- One-dimensional transforms (in place, data holds 2N floats) ------- */

/* Scaling by mode (ZOBAR_Fftinit): mode 1 leaves the forward transforms
 * unscaled and scales the inverse by 1/N; mode 2 scales the forward by 1/N
 * and leaves the inverse unscaled. */

/* Reads the N real samples data[0..N-1] and writes the N interleaved complex
 * values X[k] = sum x[n] e^(-2 pi i k n / N), k = 0..N-1, to data[0..2N-1]:
 * the array holds 2N floats. */
ZADADOR_API int ZADADOR_CALL ZOBAR_Rfft(float* data);
/* N interleaved complex values in data[0..2N-1], forward, in place. */
ZADADOR_API int ZADADOR_CALL ZOBAR_Cfft(float* data);
/* N interleaved complex values in data[0..2N-1], inverse, in place. */
ZADADOR_API int ZADADOR_CALL ZOBAR_Ifft(float* data);

/* ---- Power spectra ------------------------------------------------------ */
/* Input: R_ forms read N real samples data[0..N-1]; C_ forms read N
 * interleaved complex values data[0..2N-1]. Output: the N/2+1 bins
 * P[k] = |X[k]|^2 (times the filter's f[k] when one is loaded) go to
 * data[0..N/2]; a non-zero mirror also fills data[N-k] = data[k] for
 * k = 1..N/2-1, so data[0..N-1]. The Logpower forms give
 * 10 * log10(max(P[k], 1e-30)) instead (-300 for silence). The array holds
 * N floats for R_, 2N for C_; nothing past data[N-1] is written. */
ZADADOR_API int ZADADOR_CALL ZOBAR_R_Logpower(float* data, int mirror);
ZADADOR_API int ZADADOR_CALL ZOBAR_C_Logpower(float* data, int mirror);
ZADADOR_API int ZADADOR_CALL ZOBAR_R_Power(float* data, int mirror);
ZADADOR_API int ZADADOR_CALL ZOBAR_C_Power(float* data, int mirror);

/* ---- Band measures and peak scan ---------------------------------------- */

/* Each reads an interleaved complex spectrum X[k] from data and writes one
 * float to *result: the board program's answer, bit for bit. */

/* Reads N+2 complex values, data[0..2N+3]: 2N+4 floats, four more than the
 * 2N that ZOBAR_Rfft fills, so a transform's output needs that room before
 * it is scanned (the scan itself looks at bins 0..N/2 only; the rest may be
 * anything). *result = the first bin k of largest |X[k]| over 0..N/2, as a
 * float, refined between bins when 0 < k < N/2 by the vertex of the parabola
 * through a, b, c = ln max(|X|^2, 1e-30) at k-1, k, k+1:
 * k + (a - c) / (2 (a - 2b + c)). */
ZADADOR_API int ZADADOR_CALL ZOBAR_PeakScan(const float* data, float* result);
/* Reads bins 0..N/2, data[0..N+1] (N+2 floats). *result =
 * sqrt(sum over k = 0..N/2 of |X[k]|^2 f[k]), f the filter's weights (1 when
 * none is loaded). */
ZADADOR_API int ZADADOR_CALL ZOBAR_OverAll(const float* data, float* result);
/* Reads data[0..N+1] as ZOBAR_OverAll. *result = the same sum over bins from
 * to to, each bound clamped to 0..N/2; 0 for an empty band (from > to). Both
 * bounds are sent to the board before data is checked; a null result still
 * runs the operation and returns 0. */
ZADADOR_API int ZADADOR_CALL ZOBAR_POverAll(const float* data, float* result, int from, int to);

/* ---- Two-dimensional transforms (N x N, data holds 2*N*N floats) ------- */
/* In place: the output is N*N interleaved complex values, row-major,
 * data[0..2*N*N-1]. ZOBAR_2D_Rfft reads N*N real values, row-major, from
 * data[0..N*N-1]; the other two read N*N interleaved complex values. Scaling
 * by mode as for the 1-D transforms, with N*N in place of N. A non-zero shift
 * keeps the spectrum side centre-swapped: the output of the forward
 * transforms and the input of the inverse. */
ZADADOR_API int ZADADOR_CALL ZOBAR_2D_Rfft(float* data, int shift);
ZADADOR_API int ZADADOR_CALL ZOBAR_2D_Cfft(float* data, int shift);
ZADADOR_API int ZADADOR_CALL ZOBAR_2D_Ifft(float* data, int shift);

/* Cross-correlation of two N x N spectra, each 2*N*N floats interleaved in
 * natural order: second receives the inverse 2-D transform of
 * conj(first) * second, in natural order. For N of 1024 and more the product is
 * formed on the host and first is left conjugated; for smaller N first
 * is only read. */
ZADADOR_API int ZADADOR_CALL ZOBAR_2D_Cross_corr(float* first, float* second);

/* ---- Vestigial exports ---------------------------------------------------- */

/* Returns 42. */
ZADADOR_API int ZADADOR_CALL voDUZADAZ(void);
/* Starts at 0; the library never reads or writes it. */
extern ZADADOR_API int zEZOVIVE;

#ifdef __cplusplus
}

/* Vestigial class with no data members. */
class ZADADOR_CLASS_API VEDEVOVI {
  public:
    VEDEVOVI();
    VEDEVOVI& operator=(const VEDEVOVI& other);
};
#endif

#endif /* ZADADOR_ZADADOR_H */
