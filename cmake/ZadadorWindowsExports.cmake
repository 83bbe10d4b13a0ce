# The Windows export tables and import libraries, made from the one name list
# of each DLL (src/zadador.def, emulator/vizi32.def). A line of such a list is
#   NAME [@ORDINAL] [DATA] [; ARGUMENT_BYTES]
# where ARGUMENT_BYTES marks a function of the DLL's calling convention and
# gives the N of its __stdcall name NAME@N on 32-bit x86. (The linker reads
# no comment after an entry, so it is given the lists as written here.)
#
# zadador_windows_defs(<list.def> <stdcall 1|0> <link.def>|"" <import.def> [NONAME])
#   stdcall       1 for the decorated names of a 32-bit __stdcall build
#   <link.def>    for the linker: each export under its undecorated name,
#                 taken from the decorated symbol (NAME = NAME@N) when
#                 stdcall;
#   <import.def>  for dlltool -k: the decorated names (NAME@N) that a client
#                 compiled for the convention refers to, imported under the
#                 undecorated ones; NONAME: only the entries with an
#                 ordinal, imported by ordinal only.
# dlltool leaves two empty temporary files behind for every library it
# makes; ZADADOR_DLLTOOL runs it with TMPDIR inside the build tree.
set(ZADADOR_DLLTOOL_TMP ${PROJECT_BINARY_DIR}/dlltool-tmp)
file(MAKE_DIRECTORY ${ZADADOR_DLLTOOL_TMP})
set(ZADADOR_DLLTOOL ${CMAKE_COMMAND} -E env TMPDIR=${ZADADOR_DLLTOOL_TMP} ${CMAKE_DLLTOOL})

function(zadador_windows_defs list stdcall link_def import_def)
  set(noname "")
  if(ARGN STREQUAL "NONAME")
    set(noname " NONAME")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  file(STRINGS ${list} lines)
  set(link_text "")
  set(import_text "")
  set(in_exports FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*(;|$)")
      continue()
    elseif(line MATCHES "^[ \t]*LIBRARY[ \t]+([^ \t]+)")
      string(APPEND link_text "LIBRARY ${CMAKE_MATCH_1}\n")
      string(APPEND import_text "LIBRARY ${CMAKE_MATCH_1}\n")
      continue()
    elseif(line MATCHES "^[ \t]*EXPORTS")
      string(APPEND link_text "EXPORTS\n")
      string(APPEND import_text "EXPORTS\n")
      set(in_exports TRUE)
      continue()
    endif()
    if(NOT in_exports OR NOT line MATCHES
       "^[ \t]*([A-Za-z_][A-Za-z0-9_]*)([ \t]+@[0-9]+)?([ \t]+DATA)?[ \t]*(;[ \t]*([0-9]+))?[ \t]*$")
      message(FATAL_ERROR "${list}: cannot read the line '${line}'")
    endif()
    set(name ${CMAKE_MATCH_1})
    string(STRIP "${CMAKE_MATCH_2}" ordinal)
    string(STRIP "${CMAKE_MATCH_3}" data)
    set(bytes "${CMAKE_MATCH_5}")
    if(noname AND NOT ordinal)
      continue()
    endif()
    set(tail "")
    if(ordinal)
      string(APPEND tail " ${ordinal}")
    endif()
    if(data)
      string(APPEND tail " DATA")
    endif()
    if(NOT bytes STREQUAL "" AND stdcall)
      string(APPEND link_text "    ${name} = ${name}@${bytes}${tail}\n")
      string(APPEND import_text "    ${name}@${bytes}${tail}${noname}\n")
    else()
      string(APPEND link_text "    ${name}${tail}\n")
      string(APPEND import_text "    ${name}${tail}${noname}\n")
    endif()
  endforeach()
  if(link_def)
    file(CONFIGURE OUTPUT ${link_def} CONTENT "${link_text}" @ONLY)
  endif()
  file(CONFIGURE OUTPUT ${import_def} CONTENT "${import_text}" @ONLY)
endfunction()

# Whether the names of each DLL's functions carry @N in this build.
set(ZADADOR_EXPORTS_DECORATED 0)
set(ZADADOR_DRIVER_DECORATED 0)
if(ZADADOR_WINDOWS_X86)
  set(ZADADOR_EXPORTS_DECORATED ${ZADADOR_X86_STDCALL})
  set(ZADADOR_DRIVER_DECORATED ${ZADADOR_X86_DRIVER_STDCALL})
endif()
