// posix_compat.h - the few POSIX calls of the emulator's tests (temporary
// folders, the environment) on top of the C runtime of MinGW-w64. Included
// ahead of every source of those tests in the Windows build.
#ifndef ZADADOR_TESTS_WINE_POSIX_COMPAT_H
#define ZADADOR_TESTS_WINE_POSIX_COMPAT_H

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>

static inline char* mkdtemp(char* name) {
    const size_t size = strlen(name) + 1;
    if (_mktemp_s(name, size) != 0 || _mkdir(name) != 0) {
        return NULL;
    }
    return name;
}

static inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name) != NULL) {
        return 0;
    }
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

static inline int unsetenv(const char* name) {
    return _putenv_s(name, "") == 0 ? 0 : -1;
}
#endif

#endif
