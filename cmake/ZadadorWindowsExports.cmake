# The Windows build's export lists and import libraries. The lists come from
# cmake/export_table.py (cmake/ZadadorExportTable.cmake): ZADADOR.dll's from
# the export table src/exports.table, VIZI32.dll's from emulator/vizi32.def
# through zadador_windows_defs().
#
# dlltool leaves two empty temporary files behind for every library it
# makes; ZADADOR_DLLTOOL runs it with TMPDIR inside the build tree.
set(ZADADOR_DLLTOOL_TMP ${PROJECT_BINARY_DIR}/dlltool-tmp)
file(MAKE_DIRECTORY ${ZADADOR_DLLTOOL_TMP})
set(ZADADOR_DLLTOOL ${CMAKE_COMMAND} -E env TMPDIR=${ZADADOR_DLLTOOL_TMP} ${CMAKE_DLLTOOL})

# Whether the names of each DLL's functions carry @N in this build.
set(ZADADOR_EXPORTS_DECORATED 0)
set(ZADADOR_DRIVER_DECORATED 0)
if(ZADADOR_WINDOWS_X86)
  set(ZADADOR_EXPORTS_DECORATED ${ZADADOR_X86_STDCALL})
  set(ZADADOR_DRIVER_DECORATED ${ZADADOR_X86_DRIVER_STDCALL})
endif()
