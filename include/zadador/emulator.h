/*
 * emulator.h - control of the emulated board (libvizi32.so / VIZI32.dll).
 *
 * The emulated driver carries a board program that does the real numeric
 * work. It is set up by one settings string, read from the environment
 * variable ZADADOR_EMU when the driver is first used, and changeable from
 * inside the process through vizi_emu_configure(). Both take the same
 * syntax: key=value items separated by ';' or ',', whitespace ignored.
 *
 *   mode=inline|threaded   inline (default): the board program serves the
 *                          mailbox inside the driver calls, no thread;
 *                          threaded: it runs on its own thread.
 *   memory=BYTES           board memory size, suffix K or M allowed
 *                          (default 256M).
 *   open=INT boardopen=INT load=INT run=INT writeblock=INT
 *                          result forced onto that driver operation
 *                          (DrvOpen, DrvBoardOpen, DrvLoadProgram,
 *                          DrvRunProgram, DrvWriteBlock); "auto" (default)
 *                          gives the operation's real outcome.
 *   result.CODE=INT        the board program answers command CODE with
 *                          INT without doing its work; result.CODE=auto
 *                          undoes it.
 *   areano=INT             the value the board program keeps in _areano
 *                          (default 0).
 *   ackdelay=N dropdelay=N busydelay=N
 *                          the board raises acknowledge only on the N-th
 *                          poll after the request, drops it only on the N-th
 *                          poll after the request is withdrawn, and keeps busy
 *                          raised for N polls after each command (default 0).
 *   stall=none|ack|drop|busy
 *                          a board that stops answering: never raises
 *                          acknowledge, never drops it, or holds busy.
 *   trace=PATH             appends one line per driver call to PATH;
 *                          trace= (empty) stops tracing.
 *   engine=fftw|portable   the transform engine of the board program
 *                          (default fftw where the driver is built with it);
 *                          takes effect at the next DrvRunProgram.
 *   plan=measure|estimate  how the fftw engine plans: measure (default,
 *                          fastest transforms) or estimate (instant). A
 *                          measured plan comes from the wisdom file; where
 *                          that has none, the command plans for at most a
 *                          few tens of milliseconds and keeps nothing.
 *   threads=N|auto         host threads of the fftw engine's 2-D transforms
 *                          from 1024 x 1024 (1-D and smaller ones keep one),
 *                          1 to 64; auto (default): the host's cores, at most
 *                          8. A given count gives the same bytes run after
 *                          run; plans and wisdom are kept per count. Takes
 *                          effect at the next DrvRunProgram. The portable
 *                          engine (VIZI32.dll) ignores it.
 *   wisdom=PATH|off        the file of measured plans shared by every process
 *                          of the user (default, wisdom= empty:
 *                          $XDG_CACHE_HOME/zadador/fftwf.wisdom, else
 *                          ~/.cache/zadador/fftwf.wisdom); off: none.
 *                          Takes effect at the next DrvRunProgram. A damaged
 *                          file is ignored; vizi_emu_warm_up() writes it.
 *   overlap_probe=US       the overlap detector (default 0: off): every
 *                          driver call lasts at least US microseconds (at
 *                          most 100000), and a call that begins while
 *                          another is in progress is counted
 *                          (vizi_emu_overlap_count()) and the first one
 *                          reported on stderr. The library drives one board
 *                          from one thread: an application that calls it
 *                          from several threads must serialise its calls,
 *                          and this shows whether it does.
 *
 * An unknown key or a malformed value is reported in one line on stderr.
 * From ZADADOR_EMU it makes every DrvOpen fail (non-zero); from
 * vizi_emu_configure() it is the call's non-zero result, and nothing of that
 * string takes effect.
 */
#ifndef ZADADOR_EMULATOR_H
#define ZADADOR_EMULATOR_H

#include "zadador/vizi32.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Applies settings on top of the current ones. 0 on success. */
VIZI_API int VIZI_CALL vizi_emu_configure(const char* settings);

/* Back to the built-in defaults, then ZADADOR_EMU again. Stops a threaded
 * board program, forgets the loaded program and clears board memory. */
VIZI_API void VIZI_CALL vizi_emu_reset(void);

/* Makes full measured plans, forward and inverse, of the given transform
 * sizes (rank 1: n points; rank 2: n x n, n at most 4096), and adds them to
 * the wisdom file, so that later processes plan those sizes at once. Takes
 * seconds per large size the first time, next to nothing once kept (no
 * planning and no write when the file holds every plan asked for); 2-D plans
 * are made for the threads setting. Call it while no driver call is in
 * progress. Returns 0 when the plans are kept,
 * 1 for bad arguments (rank not 1 or 2, a size not a power of two from 2),
 * 2 when wisdom is off or the file cannot be written, 3 when a plan cannot
 * be made, 4 when the board program needs no plans (built without FFTW). */
VIZI_API int VIZI_CALL vizi_emu_warm_up(int rank, const unsigned int* sizes, int count);

/* Number of driver calls made since the last reset, all operations. */
VIZI_API unsigned long long VIZI_CALL vizi_emu_call_count(void);

/* Number of driver calls since the last reset that began while another
 * driver call was in progress, as seen by the overlap probe (setting
 * overlap_probe); 0 while the probe is off. */
VIZI_API unsigned long long VIZI_CALL vizi_emu_overlap_count(void);

#ifdef __cplusplus
}
#endif

#endif /* ZADADOR_EMULATOR_H */
