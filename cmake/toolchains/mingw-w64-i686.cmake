# Cross build for 32-bit Windows (i686) with the MinGW-w64 compilers of the
# posix thread model. The programs built run under 32-bit wine: ctest starts
# every test .exe through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(ZADADOR_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ZADADOR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZADADOR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZADADOR_MINGW_PREFIX}-windres)
find_program(CMAKE_DLLTOOL ${ZADADOR_MINGW_PREFIX}-dlltool)
find_program(ZADADOR_MINGW_OBJDUMP ${ZADADOR_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${ZADADOR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# SSE2 arithmetic instead of the x87 unit's extended precision: a float or
# double result is rounded once, as on x86_64, so the results come out bit for
# bit the same as the 64-bit build's. SSE2 is the minimum processor.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

# The MinGW runtime (libgcc, libstdc++, winpthread) goes into every module,
# so the DLLs and programs need nothing but system DLLs. A name that differs
# from its definition only in the @N of __stdcall is an error, not a guess.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--disable-stdcall-fixup")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--disable-stdcall-fixup")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--disable-stdcall-fixup")

find_program(ZADADOR_WINE NAMES wine)
if(ZADADOR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZADADOR_WINE})
endif()

# find_package(GTest) builds GoogleTest from source (modules/FindGTest.cmake).
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/modules)
