# Installs the build into a fresh prefix under /tmp, builds examples/ against
# the installed CMake package and, separately, through pkg-config, runs both
# with a registry naming the installed board program images, and runs the
# installed program, which finds those images by itself.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DGENERATOR=... -P install_test.cmake
string(RANDOM LENGTH 8 ALPHABET abcdefghijklmnopqrstuvwxyz0123456789 tag)
set(prefix /tmp/zadador-it-${tag})
file(REMOVE_RECURSE ${prefix})

function(fail what)
  file(REMOVE_RECURSE ${prefix})
  message(FATAL_ERROR "${what}")
endfunction()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    fail("${ARGN} failed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# The install plans the board's transforms into the user's cache: here the
# prefix's own.
run(${CMAKE_COMMAND} -E env XDG_CACHE_HOME=${prefix}/cache
    ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
if(NOT EXISTS ${prefix}/cache/zadador/fftwf.wisdom)
  fail("the install kept no wisdom file")
endif()
foreach(f include/zadador/zadador.h share/zadador/dsp/brelmo.out share/zadador/dsp/rurozaz.out
          bin/zadador lib/cmake/zadador/zadadorConfig.cmake lib/pkgconfig/zadador.pc)
  if(NOT EXISTS ${prefix}/${f})
    fail("not installed: ${f}")
  endif()
endforeach()

# A registry whose PATH is the folder holding dsp/.
file(WRITE ${prefix}/registry.reg
  "Windows Registry Editor Version 5.00\r\n\r\n"
  "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\RIZEVA\\ZadaDOR\\Parameters]\r\n"
  "\"PATH\"=\"${prefix}/share/zadador\"\r\n")

run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${prefix}/example-build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${prefix}/example-build)
run(${CMAKE_COMMAND} -E env ZADADOR_REGISTRY=${prefix}/registry.reg
    ${prefix}/example-build/power_spectrum)
if(NOT out MATCHES "peak bin 32 \\(1000.0 Hz\\)")
  fail("example (CMake package) printed: ${out}")
endif()

find_program(PKG_CONFIG pkg-config)
find_program(CXX NAMES c++ g++)
if(PKG_CONFIG AND CXX)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  run(${PKG_CONFIG} --cflags --libs zadador)
  separate_arguments(flags UNIX_COMMAND "${out}")
  run(${CXX} -std=c++17 ${SOURCE_DIR}/examples/power_spectrum.cpp ${flags}
      -Wl,-rpath,${prefix}/lib -o ${prefix}/power_spectrum_pc)
  run(${CMAKE_COMMAND} -E env ZADADOR_REGISTRY=${prefix}/registry.reg ${prefix}/power_spectrum_pc)
  if(NOT out MATCHES "peak bin 32 \\(1000.0 Hz\\)")
    fail("example (pkg-config) printed: ${out}")
  endif()
endif()

# The installed program, with no registry of its own: it finds
# share/zadador/dsp from bin/.
if(NOT EXISTS /etc/zadador/registry.reg)
  run(${CMAKE_COMMAND} -E env --unset=ZADADOR_REGISTRY --unset=ZADADOR_EMU
      XDG_CACHE_HOME=${prefix}/cache ${prefix}/bin/zadador demo --quiet --out ${prefix}/demo)
  if(NOT out MATCHES "found \\(dy, dx\\) = \\(19, -37\\), true \\(19, -37\\)")
    fail("installed zadador demo printed: ${out}")
  endif()
endif()

file(REMOVE_RECURSE ${prefix})
