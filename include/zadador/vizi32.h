/*
 * vizi32.h - the board driver operations that ZADADOR calls.
 *
 * For whoever writes a driver for this library: the board maker's driver,
 * the emulated driver in emulator/, or a test fake. The library calls these
 * ten operations directly and nothing else of the driver. On Linux they are
 * resolved from a shared object whose SONAME is "libvizi32.so"; on Windows
 * they are imported from VIZI32.dll by ordinal only (the ordinal is given
 * with each operation).
 *
 * Board addresses are 32-bit byte addresses; board words are 32 bits, four
 * bytes apart. `word` and `words` point to 32-bit host words, counts are in
 * 32-bit words. Words move bit for bit: a float sample travels as its
 * IEEE-754 bit pattern. A block moves its word k from or to address + 4k,
 * exactly as single-word transfers to those addresses would.
 *
 * How the library reads each result is stated with the operation; results
 * that the library ignores are still worth reporting for a trace.
 */
#ifndef ZADADOR_VIZI32_H
#define ZADADOR_VIZI32_H

#include <stdint.h>

/* VIZI_CALL: the calling convention of the driver this library imports. */
#include "zadador/config.h"

#if defined(_WIN32)
/* vizi32.def alone names the exports. */
#define VIZI_API
#else
#if defined(VIZI_BUILDING_DRIVER)
#define VIZI_API __attribute__((visibility("default")))
#else
#define VIZI_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Ordinal 5. Opens the driver. 0 = success; anything else makes
 * ZOBAR_Libinit return 1. Called again by every ZOBAR_Libinit. */
VIZI_API int VIZI_CALL DrvOpen(void);

/* Ordinal 15. Opens board 0..15. Non-zero = success; 0 makes ZOBAR_Libinit
 * return 2. */
VIZI_API int VIZI_CALL DrvBoardOpen(int board);

/* Ordinal 16. Makes the board the target of all later operations. The
 * library ignores the result. */
VIZI_API int VIZI_CALL DrvBoardSelect(int board);

/* Ordinal 231. Loads the board program file at path onto the selected board
 * without starting it. 0 = success; anything else makes ZOBAR_Libinit
 * return 5. */
VIZI_API int VIZI_CALL DrvLoadProgram(const char* path);

/* Ordinal 203. Starts the loaded board program. 0 = success; anything else
 * makes ZOBAR_Libinit return 3. */
VIZI_API int VIZI_CALL DrvRunProgram(void);

/* Ordinal 21. Looks up a symbol of the program file at path and stores its
 * board address in *address. The library ignores the result and relies on
 * *address afterwards. */
VIZI_API int VIZI_CALL DrvGetSymbol(const char* path, const char* name, uint32_t* address);

/* Ordinal 210. Reads the board word at address into the 32-bit host word at
 * word, afresh on every call (the library polls through it). The result is
 * ignored. */
VIZI_API int VIZI_CALL DrvReadWord(uint32_t address, void* word);

/* Ordinal 211. Writes the 32-bit host word at word to the board word at
 * address. flag is -1 only for the three mailbox clears that ZOBAR_Libinit
 * makes between loading and starting the program, 0 everywhere else. The
 * result is ignored. */
VIZI_API int VIZI_CALL DrvWriteWord(uint32_t address, const void* word, int flag);

/* Ordinal 214. Writes count words from words to address onwards; last is
 * always 0. 0 = success. The window and filter table loads fail on any other
 * result; the other callers ignore it. */
VIZI_API int VIZI_CALL DrvWriteBlock(uint32_t address, int count, const void* words, int last);

/* Ordinal 215. Reads count words from address onwards into words. The result
 * is ignored. */
VIZI_API int VIZI_CALL DrvReadBlock(uint32_t address, int count, void* words);

#ifdef __cplusplus
}
#endif

#endif /* ZADADOR_VIZI32_H */
