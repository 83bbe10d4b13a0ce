# The calling conventions of the 32-bit Windows build, recorded in the
# generated zadador/config.h that zadador.h and vizi32.h include. Every target
# of the tree sees the generated header before the sources' include/.
set(ZADADOR_X86_CALL stdcall CACHE STRING
    "32-bit Windows: convention of the exported ZOBAR_ functions (stdcall or cdecl)")
set(ZADADOR_X86_DRIVER_CALL stdcall CACHE STRING
    "32-bit Windows: convention of the VIZI32.dll driver operations (stdcall or cdecl)")
set_property(CACHE ZADADOR_X86_CALL PROPERTY STRINGS stdcall cdecl)
set_property(CACHE ZADADOR_X86_DRIVER_CALL PROPERTY STRINGS stdcall cdecl)
foreach(option ZADADOR_X86_CALL ZADADOR_X86_DRIVER_CALL)
  if(NOT ${option} MATCHES "^(stdcall|cdecl)$")
    message(FATAL_ERROR "${option} is '${${option}}': stdcall or cdecl")
  endif()
endforeach()
if(ZADADOR_X86_CALL STREQUAL "stdcall")
  set(ZADADOR_X86_STDCALL 1)
else()
  set(ZADADOR_X86_STDCALL 0)
endif()
if(ZADADOR_X86_DRIVER_CALL STREQUAL "stdcall")
  set(ZADADOR_X86_DRIVER_STDCALL 1)
else()
  set(ZADADOR_X86_DRIVER_STDCALL 0)
endif()

# True where the convention changes the binary interface.
set(ZADADOR_WINDOWS_X86 FALSE)
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(ZADADOR_WINDOWS_X86 TRUE)
endif()

set(ZADADOR_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
configure_file(${PROJECT_SOURCE_DIR}/include/zadador/config.h.in
  ${ZADADOR_GENERATED_INCLUDE_DIR}/zadador/config.h @ONLY)
include_directories(BEFORE ${ZADADOR_GENERATED_INCLUDE_DIR})
