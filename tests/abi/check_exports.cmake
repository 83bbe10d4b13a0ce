# Checks that the shared library exports exactly the names of the export
# table, needs the driver library by its SONAME and carries the SONAME
# libzadador.so.1.
#   cmake -DLIBRARY=... -DEXPORTS=.../zadador_exports.cmake -DNM=... -DREADELF=...
#         -P check_exports.cmake
# EXPORTS is the export table's list made by cmake/export_table.py.
include(${EXPORTS})
set(expected ${ZADADOR_EXPORT_NAMES})
list(SORT expected)

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE nm_out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" nm_lines "${nm_out}")
set(actual "")
foreach(line IN LISTS nm_lines)
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^ @]+)")
    list(APPEND actual ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT actual)
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ from the export table\n  expected: ${expected}\n  actual:   ${actual}")
endif()
list(LENGTH actual count)

execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dyn)
if(NOT dyn MATCHES "\\(NEEDED\\)[^\n]*\\[libvizi32\\.so\\]")
  message(FATAL_ERROR "libvizi32.so is not a needed library of ${LIBRARY}")
endif()
if(NOT dyn MATCHES "\\(SONAME\\)[^\n]*\\[libzadador\\.so\\.1\\]")
  message(FATAL_ERROR "the SONAME of ${LIBRARY} is not libzadador.so.1:\n${dyn}")
endif()
message(STATUS "${count} exports as in the table; libvizi32.so needed; SONAME libzadador.so.1")
