# Checks that the shared library carries none of the code it does not use:
# the registry writer (registry::text::Format, WriteFile, Key::SetString,
# Key::SetDword) and the registry's test hook (ReportPlatformForTesting)
# live in internal libraries that only the program, the tests and the
# benchmarks link. Reads the whole symbol table, local symbols included, so
# the library must not be stripped; a library without one is refused.
#   cmake -DLIBRARY=... -DNM=... -P check_shipped_code.cmake
execute_process(COMMAND ${NM} -C ${LIBRARY} OUTPUT_VARIABLE nm_out ERROR_VARIABLE nm_err
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR nm_err MATCHES "no symbols")
  message(FATAL_ERROR "no symbol table in ${LIBRARY} (stripped?): ${nm_err}")
endif()
if(NOT nm_out MATCHES "registry::text::Parse")
  message(FATAL_ERROR "${LIBRARY}: the registry reader is not in the symbol table; "
                      "the check would see nothing")
endif()
string(REPLACE "\n" ";" nm_lines "${nm_out}")
set(found "")
foreach(line IN LISTS nm_lines)
  if(line MATCHES "registry::text::Format\\(|registry::text::WriteFile\\(|Key::SetString\\(|Key::SetDword\\(|ReportPlatformForTesting")
    list(APPEND found "${line}")
  endif()
endforeach()
if(found)
  string(REPLACE ";" "\n  " found "${found}")
  message(FATAL_ERROR "${LIBRARY} carries code only the program and the tests use:\n  ${found}")
endif()
message(STATUS "${LIBRARY}: no registry writer, no test hook")
