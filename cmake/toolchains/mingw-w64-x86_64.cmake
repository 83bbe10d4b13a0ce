# Cross build for 64-bit Windows with the MinGW-w64 compilers of the posix
# thread model (std::thread and std::mutex need it). The programs built run
# under wine: ctest starts every test .exe through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZADADOR_MINGW_PREFIX x86_64-w64-mingw32)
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

# The MinGW runtime (libgcc, libstdc++, winpthread) goes into every module,
# so the DLLs and programs need nothing but system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(ZADADOR_WINE NAMES wine wine64)
if(ZADADOR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZADADOR_WINE})
endif()

# find_package(GTest) builds GoogleTest from source (modules/FindGTest.cmake).
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/modules)
