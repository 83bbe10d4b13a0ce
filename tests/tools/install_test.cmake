# Installs the build into a fresh prefix under /tmp, then, with no registry
# set up and an empty environment (env -i), builds examples/ against the
# installed CMake package and, separately, through pkg-config, and runs both,
# the installed program's demo and its doctor. Checks that the install wrote
# its default registry file, that a second install keeps an existing one,
# that doctor names a driver library that has gone missing, and that a
# prefix too long for the board program path is refused before anything is
# written.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DGENERATOR=... -P install_test.cmake
string(RANDOM LENGTH 8 ALPHABET abcdefghijklmnopqrstuvwxyz0123456789 tag)
set(prefix /tmp/zadador-it-${tag})
file(REMOVE_RECURSE ${prefix})

function(fail what)
  file(REMOVE_RECURSE ${prefix})
  message(FATAL_ERROR "${what}")
endfunction()

# run(COMMAND...) fails the test unless the command exits 0; its output is
# left in out.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    fail("${ARGN} failed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

find_program(ENV_TOOL env REQUIRED)
set(bare ${ENV_TOOL} -i)

# A prefix whose board program path would pass the library's limit (69
# characters: PATH, the prefix's share/zadador, at most 53 for rurozaz.out)
# is refused before anything is written; one at the edge installs.
# prefix_with(n) gives a prefix below ${prefix} whose PATH has n characters.
function(prefix_with chars)
  string(LENGTH "${prefix}/x/share/zadador" fixed)
  math(EXPR pad "${chars} - ${fixed} + 1")
  string(REPEAT "p" ${pad} padding)
  set(long "${prefix}/${padding}" PARENT_SCOPE)
endfunction()
prefix_with(54)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${long}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "[ \n]+" " " said "${out}${err}")
if(rc EQUAL 0 OR NOT said MATCHES "more than the library's limit of 69" OR
   NOT said MATCHES "at most 54 for brelmo.out, 53 for rurozaz.out" OR
   NOT said MATCHES "rurozaz.out would have 70 characters")
  fail("an install whose PATH has 54 characters (${rc}) printed: ${out}${err}")
endif()
if(EXISTS ${long} OR EXISTS ${prefix})
  fail("the refused install wrote into ${prefix}")
endif()
prefix_with(53)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${long} --component emulator)
if(NOT EXISTS ${long}/etc/zadador/registry.reg)
  fail("an install whose PATH has 53 characters wrote no registry file:\n${out}")
endif()
file(REMOVE_RECURSE ${prefix})

# The install plans the board's transforms into the user's cache: here the
# prefix's own.
run(${CMAKE_COMMAND} -E env XDG_CACHE_HOME=${prefix}/cache
    ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
if(NOT EXISTS ${prefix}/cache/zadador/fftwf.wisdom)
  fail("the install kept no wisdom file")
endif()
foreach(f include/zadador/zadador.h share/zadador/dsp/brelmo.out share/zadador/dsp/rurozaz.out
          bin/zadador lib/cmake/zadador/zadadorConfig.cmake lib/pkgconfig/zadador.pc
          lib/libzadador.so lib/libzadador.so.1 lib/libvizi32.so etc/zadador/registry.reg)
  if(NOT EXISTS ${prefix}/${f})
    fail("not installed: ${f}")
  endif()
endforeach()
file(READ ${prefix}/etc/zadador/registry.reg registry)
if(NOT registry MATCHES "\"PATH\"=\"${prefix}/share/zadador\"")
  fail("the installed registry file does not name ${prefix}/share/zadador:\n${registry}")
endif()

# Installing again keeps a registry file the user has changed.
file(APPEND ${prefix}/etc/zadador/registry.reg "; changed by the user\n")
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
file(READ ${prefix}/etc/zadador/registry.reg registry)
if(NOT registry MATCHES "; changed by the user")
  fail("a second install replaced the registry file")
endif()

# The CMake package: the example's configure prints the value for PATH.
run(${bare} PATH=/usr/bin:/bin ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${prefix}/example-build
    -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
if(NOT out MATCHES "zadador registry PATH value: ${prefix}/share/zadador\n")
  fail("the CMake package's ZADADOR_REGISTRY_PATH is not ${prefix}/share/zadador:\n${out}")
endif()
run(${bare} PATH=/usr/bin:/bin ${CMAKE_COMMAND} --build ${prefix}/example-build)
run(${bare} ${prefix}/example-build/power_spectrum)
if(NOT out MATCHES "peak bin 32 \\(1000.0 Hz\\)")
  fail("example (CMake package) printed: ${out}")
endif()

# pkg-config: its flags alone make a program that runs.
find_program(PKG_CONFIG pkg-config)
find_program(CXX NAMES c++ g++)
if(PKG_CONFIG AND CXX)
  run(${bare} PKG_CONFIG_PATH=${prefix}/lib/pkgconfig ${PKG_CONFIG} --variable=registry_path zadador)
  string(STRIP "${out}" value)
  get_filename_component(value "${value}" ABSOLUTE)
  if(NOT value STREQUAL "${prefix}/share/zadador")
    fail("pkg-config registry_path is ${out}")
  endif()
  run(${bare} PKG_CONFIG_PATH=${prefix}/lib/pkgconfig ${PKG_CONFIG} --cflags --libs zadador)
  separate_arguments(flags UNIX_COMMAND "${out}")
  run(${CXX} -std=c++17 ${SOURCE_DIR}/examples/power_spectrum.cpp ${flags}
      -o ${prefix}/power_spectrum_pc)
  run(${bare} ${prefix}/power_spectrum_pc)
  if(NOT out MATCHES "peak bin 32 \\(1000.0 Hz\\)")
    fail("example (pkg-config) printed: ${out}")
  endif()
endif()

# The installed program reads the same registry file.
run(${bare} XDG_CACHE_HOME=${prefix}/cache ${prefix}/bin/zadador demo --quiet --out ${prefix}/demo)
if(NOT out MATCHES "found \\(dy, dx\\) = \\(19, -37\\), true \\(19, -37\\)")
  fail("installed zadador demo printed: ${out}")
endif()
run(${bare} ${prefix}/bin/zadador doctor)
if(NOT out MATCHES "registry file: ${prefix}/lib/\\.\\./etc/zadador/registry\\.reg" OR
   NOT out MATCHES "\nready\n")
  fail("installed zadador doctor printed: ${out}")
endif()

# The Python module finds the library installed with it.
find_program(PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
execute_process(COMMAND ${PYTHON3} -c "import numpy" RESULT_VARIABLE no_numpy OUTPUT_QUIET ERROR_QUIET)
if(PYTHON3 AND no_numpy EQUAL 0)
  run(${bare} PYTHONPATH=${prefix}/lib/python3/dist-packages ${PYTHON3} -c
      "import numpy as np, zadador
zadador.init()
zadador.set_size(256)
x = np.sin(2 * np.pi * 32 * np.arange(256, dtype=np.float32) / 256).astype(np.float32)
print('peak bin', int(np.argmax(zadador.power(x))))")
  if(NOT out MATCHES "peak bin 32")
    fail("the installed Python module printed: ${out}")
  endif()
endif()

# Without the driver library the program still starts and names the fault.
file(REMOVE ${prefix}/lib/libvizi32.so)
execute_process(COMMAND ${bare} ${prefix}/bin/zadador doctor RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(rc EQUAL 0 OR NOT out MATCHES "problem: driver library not found")
  fail("zadador doctor without libvizi32.so (${rc}) printed: ${out}")
endif()

file(REMOVE_RECURSE ${prefix})
