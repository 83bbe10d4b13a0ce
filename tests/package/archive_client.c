/* archive_client.c - a C application built with MinGW against one folder of
 * the Windows release archive: its include/ and libzadador.dll.a. */
#include <stdio.h>

#include "archive_check.h"

static void say(const char* what, int value) {
    printf("%s: %d\n", what, value);
}

int main(void) {
    const int failures = archive_checks(say);
    printf("%s\n", failures == 0 ? "ok" : "FAILED");
    return failures == 0 ? 0 : 1;
}
