# The export table src/exports.table is the one list of the library's
# exports; cmake/export_table.py makes everything else from it when CMake
# configures the tree (and again whenever the table, the script or zadador.h
# changes). In ${ZADADOR_EXPORTS_DIR}:
#   zadador_link.def, zadador_import.def   the Windows linker's and dlltool's lists
#   zadador.def                            the listing of the DLL's exports
#   zadador.map                            the Linux version script
#   zadador_exports.cmake                  ZADADOR_EXPORT_NAMES / _ENTRIES for
#                                          the ABI and wine test scripts
#   zadador_export_table.h                 ZADADOR_EXPORTED_FUNCTIONS(X)
#   zadador_prototypes.cpp                 holds zadador.h to the table
# zadador_export_table is an interface library that puts the header on a
# target's include path.
find_program(ZADADOR_TABLE_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(ZADADOR_EXPORT_TABLE ${PROJECT_SOURCE_DIR}/src/exports.table)
set(ZADADOR_EXPORT_TABLE_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/export_table.py)
set(ZADADOR_EXPORTS_DIR ${PROJECT_BINARY_DIR}/src)

# The files of one DLL's own .def list (emulator/vizi32.def), see
# export_table.py's "def" mode:
# zadador_windows_defs(<list.def> <stdcall 1|0> <link.def>|"" <import.def> [NONAME])
function(zadador_windows_defs list stdcall link_def import_def)
  if(NOT link_def)
    set(link_def -)
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list} ${ZADADOR_EXPORT_TABLE_SCRIPT})
  execute_process(COMMAND ${ZADADOR_TABLE_PYTHON} ${ZADADOR_EXPORT_TABLE_SCRIPT} def ${list} ${stdcall}
                          ${link_def} ${import_def} ${ARGN}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake/export_table.py could not read ${list}")
  endif()
endfunction()

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${ZADADOR_EXPORT_TABLE} ${ZADADOR_EXPORT_TABLE_SCRIPT} ${PROJECT_SOURCE_DIR}/include/zadador/zadador.h)
set(zadador_decorated 0)
if(ZADADOR_EXPORTS_DECORATED)
  set(zadador_decorated 1)
endif()
execute_process(COMMAND ${ZADADOR_TABLE_PYTHON} ${ZADADOR_EXPORT_TABLE_SCRIPT} build
                        ${ZADADOR_EXPORT_TABLE} ${PROJECT_SOURCE_DIR}/include/zadador/zadador.h
                        ${ZADADOR_EXPORTS_DIR} ${zadador_decorated}
                RESULT_VARIABLE zadador_table_rc)
if(NOT zadador_table_rc EQUAL 0)
  message(FATAL_ERROR "cmake/export_table.py could not read ${ZADADOR_EXPORT_TABLE}")
endif()
add_library(zadador_export_table INTERFACE)
target_include_directories(zadador_export_table INTERFACE ${ZADADOR_EXPORTS_DIR})
