// archive_client_cxx.cpp - a C++ application built with MinGW against one
// folder of the Windows release archive: the vestigial class's exported
// members, under GCC's C++ names, through libzadador.dll.a.
#include <cstdio>

#include "zadador/zadador.h"

int main() {
    VEDEVOVI first;
    VEDEVOVI second;
    second = first;
    const int answer = voDUZADAZ();
    std::printf("VEDEVOVI constructed and assigned; voDUZADAZ: %d\n%s\n", answer,
                answer == 42 ? "ok" : "FAILED");
    return answer == 42 ? 0 : 1;
}
