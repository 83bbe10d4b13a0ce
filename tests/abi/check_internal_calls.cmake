# Checks that the shared library calls its own exported functions directly,
# not through the PLT, so that no other object in the process that exports
# the same name can take their place in the middle of an operation.
#   cmake -DLIBRARY=... -DEXPORTS=.../zadador_exports.cmake -DOBJDUMP=...
#         -P check_internal_calls.cmake
include(${EXPORTS})
list(JOIN ZADADOR_EXPORT_NAMES "|" names)

execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${LIBRARY}
  OUTPUT_VARIABLE code RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]*(call|jmp)[^\n<]*<(${names})@plt>" through_plt "${code}")
if(through_plt)
  list(LENGTH through_plt count)
  list(JOIN through_plt "\n" listing)
  message(FATAL_ERROR "${count} calls of exported functions go through the PLT:\n${listing}")
endif()
string(REGEX MATCHALL "call[^\n<]*<(${names})>" direct "${code}")
list(LENGTH direct count)
message(STATUS "no exported function is called through the PLT; ${count} direct calls of them")
