/* archive_client_msvc.c - a C application built the Microsoft way (clang-cl,
 * lld-link) against one folder of the Windows release archive: its include/
 * and ZADADOR.lib. No C runtime: kernel32 alone writes and exits. */
#include "archive_check.h"

__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

/* Marks a program that uses floating point, as the Microsoft runtime would. */
int _fltused = 0;

static void write_text(const char* text) {
    unsigned long size = 0;
    unsigned long written = 0;
    while (text[size] != 0) {
        ++size;
    }
    WriteFile(GetStdHandle((unsigned long)-11), text, size, &written, 0);
}

static void say(const char* what, int value) {
    char digits[16];
    int n = 0;
    unsigned int magnitude = value < 0 ? 0u - (unsigned int)value : (unsigned int)value;
    write_text(what);
    write_text(value < 0 ? ": -" : ": ");
    do {
        digits[n++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (n > 0) {
        const char one[2] = {digits[--n], 0};
        write_text(one);
    }
    write_text("\r\n");
}

void __cdecl start(void) {
    const int failures = archive_checks(say);
    write_text(failures == 0 ? "ok\r\n" : "FAILED\r\n");
    ExitProcess(failures == 0 ? 0 : 1);
}
