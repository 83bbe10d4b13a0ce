# Writes the registry file that a library in this build tree reads by default
# (<build>/etc/zadador/registry.reg, beside src/ where the library lies),
# naming the build tree, which holds the board program images in dsp/. Run by
# the target build_tree_registry, so that the Python module and programs
# used from the source tree start the emulated board with no environment
# set. The file appears whole (a temporary name, then renamed); an existing
# one is replaced, since it names nothing but this tree.
set(zadador_reg "${ZADADOR_BUILD_DIR}/etc/zadador/registry.reg")
set(zadador_value "${ZADADOR_BUILD_DIR}")
string(REPLACE "\\" "\\\\" zadador_value "${zadador_value}")
string(REPLACE "\"" "\\\"" zadador_value "${zadador_value}")
file(MAKE_DIRECTORY "${ZADADOR_BUILD_DIR}/etc/zadador")
file(WRITE "${zadador_reg}.new"
  "Windows Registry Editor Version 5.00\n"
  "\n"
  "; Written by the target build_tree_registry: the board program images of\n"
  "; this build tree, for the library built here.\n"
  "\n"
  "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\RIZEVA\\ZadaDOR\\Parameters]\n"
  "\"PATH\"=\"${zadador_value}\"\n")
file(RENAME "${zadador_reg}.new" "${zadador_reg}")
message(STATUS "Wrote ${zadador_reg} (PATH ${ZADADOR_BUILD_DIR})")
