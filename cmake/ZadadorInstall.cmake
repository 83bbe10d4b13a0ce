# Installation: the library and its headers, the emulated driver, the board
# program images, the command-line program, a CMake package
# (find_package(zadador) -> zadador::zadador) and a pkg-config file.
#
# Layout under the prefix:
#   lib/libzadador.so, lib/libvizi32.so     (bin/*.dll on Windows)
#   include/zadador/*.h
#   share/zadador/dsp/brelmo.out, rurozaz.out
#   bin/zadador
#   lib/cmake/zadador/, lib/pkgconfig/zadador.pc
# A registry whose PATH is <prefix>/share/zadador lets ZOBAR_Libinit find the
# installed images; bin/zadador finds them by itself.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZADADOR_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zadador)
set(ZADADOR_INSTALL_DSPDIR ${CMAKE_INSTALL_DATADIR}/zadador/dsp)

# The installed library finds the driver beside itself, the program finds
# both one level up.
if(NOT WIN32)
  set_target_properties(zadador PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

set(zadador_export_targets zadador)
if(TARGET vizi32)
  list(APPEND zadador_export_targets vizi32)
endif()
install(TARGETS ${zadador_export_targets}
  EXPORT zadadorTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(FILES
  ${PROJECT_SOURCE_DIR}/include/zadador/zadador.h
  ${PROJECT_SOURCE_DIR}/include/zadador/vizi32.h
  ${PROJECT_SOURCE_DIR}/include/zadador/emulator.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zadador COMPONENT development)

if(DEFINED ZADADOR_DSP_DIR AND TARGET zadador_board_images)
  install(FILES ${ZADADOR_DSP_DIR}/brelmo.out ${ZADADOR_DSP_DIR}/rurozaz.out
    DESTINATION ${ZADADOR_INSTALL_DSPDIR} COMPONENT runtime)
endif()

if(TARGET zadador_cli)
  install(TARGETS zadador_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  # The emulated board's transform plans, made once for this machine and
  # kept in the installing user's cache (zadador wisdom). Not into a staging
  # DESTDIR, where the program is not in its place yet.
  install(CODE "
    if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
      message(STATUS \"Planning the board's transforms (zadador wisdom)\")
      execute_process(COMMAND \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zadador\" wisdom
                      RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(WARNING \"zadador wisdom failed; plans are made on first use instead\")
      endif()
    endif()" COMPONENT runtime)
endif()

# CMake package.
install(EXPORT zadadorTargets
  NAMESPACE zadador::
  FILE zadadorTargets.cmake
  DESTINATION ${ZADADOR_INSTALL_CMAKEDIR} COMPONENT development)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/zadadorConfig.cmake.in [=[
# zadador CMake package: target zadador::zadador (the library; the emulated
# driver it loads is zadador::vizi32). ZADADOR_DSP_DIR names the installed
# board program images.
@PACKAGE_INIT@
include("${CMAKE_CURRENT_LIST_DIR}/zadadorTargets.cmake")
set_and_check(ZADADOR_INCLUDE_DIR "@PACKAGE_CMAKE_INSTALL_INCLUDEDIR@")
set(ZADADOR_DSP_DIR "@PACKAGE_ZADADOR_INSTALL_DSPDIR@")
check_required_components(zadador)
]=])
configure_package_config_file(
  ${CMAKE_CURRENT_BINARY_DIR}/zadadorConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/zadadorConfig.cmake
  INSTALL_DESTINATION ${ZADADOR_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR ZADADOR_INSTALL_DSPDIR)
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/zadadorConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/zadadorConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/zadadorConfigVersion.cmake
  DESTINATION ${ZADADOR_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config file, relocatable: the prefix is found from the file's place.
file(RELATIVE_PATH zadador_pc_up
  /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" zadador_pc_up "${zadador_pc_up}")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/zadador.pc CONTENT [=[
prefix=${pcfiledir}/@zadador_pc_up@
exec_prefix=${prefix}
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@
dspdir=${prefix}/@ZADADOR_INSTALL_DSPDIR@

Name: zadador
Description: Fourier transforms and spectral measures on the DSP board
Version: @PROJECT_VERSION@
Libs: -L${libdir} -lzadador
Libs.private: -lvizi32
Cflags: -I${includedir}
]=] @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zadador.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
