# The install's default registry file, run by `cmake --install` and by the
# packaging with CMAKE_INSTALL_PREFIX (and DESTDIR) of that install,
# zadador_datadir (the data folder below the prefix), zadador_path_bytes and
# zadador_programs (the library's program path field, its terminator
# included, and the board programs' names: internal/path_rules/path_rules.h)
# and zadador_registry_step:
#
#   check  refuses the prefix, before the install writes anything, when the
#          board program path <prefix>/<datadir>/zadador\dsp\<name> would pass
#          the library's limit for either board program
#   write  writes the registry file
#
# The file is
# etc/zadador/registry.reg below the prefix (/etc/zadador/registry.reg for
# the prefix /usr) and names <prefix>/<datadir>/zadador, the folder holding
# dsp/, as PATH. An existing file is left as it is; a new one appears whole
# or not at all (a temporary name, then renamed).
set(zadador_value "${CMAKE_INSTALL_PREFIX}/${zadador_datadir}/zadador")
math(EXPR zadador_max_path "${zadador_path_bytes} - 1")
string(LENGTH "${zadador_value}" zadador_value_length)
set(zadador_limits "")
set(zadador_worst "")
foreach(zadador_program IN LISTS zadador_programs)
  # PATH + \dsp\ + the program's name
  string(LENGTH "${zadador_program}" zadador_name_length)
  math(EXPR zadador_max_folder "${zadador_max_path} - 5 - ${zadador_name_length}")
  list(APPEND zadador_limits "${zadador_max_folder} for ${zadador_program}")
  if(zadador_value_length GREATER zadador_max_folder AND
     (NOT zadador_worst OR zadador_max_folder LESS zadador_worst_folder))
    set(zadador_worst "${zadador_program}")
    set(zadador_worst_folder ${zadador_max_folder})
  endif()
endforeach()
if(zadador_worst)
  set(zadador_program_path "${zadador_value}\\dsp\\${zadador_worst}")
  string(LENGTH "${zadador_program_path}" zadador_length)
  string(REPLACE ";" ", " zadador_limits "${zadador_limits}")
  message(FATAL_ERROR
    "zadador: the prefix ${CMAKE_INSTALL_PREFIX} is too long. The board program path "
    "${zadador_program_path} would have ${zadador_length} characters, more than the library's "
    "limit of ${zadador_max_path}; the registry's PATH ${zadador_value} has "
    "${zadador_value_length} characters, and PATH may have at most ${zadador_limits}. "
    "Nothing was installed: choose a shorter prefix.")
endif()
if(zadador_registry_step STREQUAL "check")
  return()
endif()

if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(zadador_etc "/etc/zadador")
else()
  set(zadador_etc "${CMAKE_INSTALL_PREFIX}/etc/zadador")
endif()
set(zadador_reg "$ENV{DESTDIR}${zadador_etc}/registry.reg")
if(EXISTS "${zadador_reg}")
  message(STATUS "Up-to-date (kept as it is): ${zadador_reg}")
  return()
endif()

string(REPLACE "\\" "\\\\" zadador_value "${zadador_value}")
string(REPLACE "\"" "\\\"" zadador_value "${zadador_value}")
file(WRITE "${zadador_reg}.new"
  "Windows Registry Editor Version 5.00\n"
  "\n"
  "; Written by the zadador install. PATH is the folder holding dsp/ (not dsp/\n"
  "; itself); TIMEOUT, a dword of milliseconds (default 30000), bounds every\n"
  "; wait on the board. `zadador doctor` checks this set-up.\n"
  "\n"
  "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\RIZEVA\\ZadaDOR\\Parameters]\n"
  "\"PATH\"=\"${zadador_value}\"\n")
file(RENAME "${zadador_reg}.new" "${zadador_reg}")
message(STATUS "Installing: ${zadador_reg}")
