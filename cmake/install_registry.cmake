# Writes the install's default registry file, run by `cmake --install` and by
# the packaging with CMAKE_INSTALL_PREFIX (and DESTDIR) of that install and
# zadador_datadir, the data folder below the prefix. The file is
# etc/zadador/registry.reg below the prefix (/etc/zadador/registry.reg for
# the prefix /usr) and names <prefix>/<datadir>/zadador, the folder holding
# dsp/, as PATH. An existing file is left as it is; a new one appears whole
# or not at all (a temporary name, then renamed).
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

set(zadador_value "${CMAKE_INSTALL_PREFIX}/${zadador_datadir}/zadador")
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
