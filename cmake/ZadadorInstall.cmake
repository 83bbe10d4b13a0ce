# Installation: the library and its headers, the emulated driver, the board
# program images, the command-line program, a CMake package
# (find_package(zadador) -> zadador::zadador) and a pkg-config file.
#
# Layout under the prefix (components in brackets, one Debian package each):
#   lib/libzadador.so.1, .so.1.0.0          [runtime]   (bin/*.dll on Windows)
#   lib/libzadador.so, include/zadador/*.h,
#   lib/cmake/zadador/, lib/pkgconfig/zadador.pc   [development]
#   lib/libvizi32.so, share/zadador/dsp/brelmo.out, rurozaz.out,
#   etc/zadador/registry.reg                [emulator]
#   bin/zadador                             [program]
#   lib/python3/dist-packages/zadador/      [python]
# etc/ is /etc for the prefix /usr. The registry file names <prefix>/share/
# zadador, the folder holding dsp/, as PATH, and the library looks for it
# beside its own folder (internal/path_rules/path_rules.h), so that
# ZOBAR_Libinit(0, 0) works right after installing; an existing registry file
# is left as it is.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Before anything is written: a prefix whose board program path would pass
# the library's limit for either board program is refused. The limit and
# the programs' names are read from the one place that defines them.
file(STRINGS ${PROJECT_SOURCE_DIR}/internal/path_rules/path_rules.h zadador_rules
  REGEX "kProgramPathBytes = |kProgramVariant0 = |kProgramOther = ")
string(REGEX MATCH "kProgramPathBytes = ([0-9]+)" _ "${zadador_rules}")
set(zadador_path_bytes ${CMAKE_MATCH_1})
string(REGEX MATCH [[kProgramVariant0 = "\\\\dsp\\\\([A-Za-z0-9_.]+)"]] _ "${zadador_rules}")
set(zadador_program0 ${CMAKE_MATCH_1})
string(REGEX MATCH [[kProgramOther = "\\\\dsp\\\\([A-Za-z0-9_.]+)"]] _ "${zadador_rules}")
set(zadador_program1 ${CMAKE_MATCH_1})
if(NOT zadador_path_bytes OR NOT zadador_program0 OR NOT zadador_program1)
  message(FATAL_ERROR "internal/path_rules/path_rules.h: the program path's limit or names not found")
endif()
if(NOT WIN32)
  install(CODE "set(zadador_datadir \"${CMAKE_INSTALL_DATADIR}\")
    set(zadador_path_bytes ${zadador_path_bytes})
    set(zadador_programs ${zadador_program0} ${zadador_program1})
    set(zadador_registry_step check)
    include(\"${PROJECT_SOURCE_DIR}/cmake/install_registry.cmake\")" ALL_COMPONENTS)
endif()

set(ZADADOR_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zadador)
set(ZADADOR_INSTALL_DSPDIR ${CMAKE_INSTALL_DATADIR}/zadador/dsp)

# A system install (/usr) relies on the loader's own search; any other
# prefix's library finds the driver beside itself.
set(ZADADOR_SYSTEM_INSTALL OFF)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(ZADADOR_SYSTEM_INSTALL ON)
endif()
if(NOT WIN32 AND NOT ZADADOR_SYSTEM_INSTALL)
  set_target_properties(zadador PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

install(TARGETS zadador
  EXPORT zadadorTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET vizi32)
  install(TARGETS vizi32
    EXPORT zadadorTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT emulator
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT emulator
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT emulator)
endif()

install(FILES
  ${PROJECT_SOURCE_DIR}/include/zadador/zadador.h
  ${PROJECT_SOURCE_DIR}/include/zadador/vizi32.h
  ${PROJECT_SOURCE_DIR}/include/zadador/emulator.h
  ${ZADADOR_GENERATED_INCLUDE_DIR}/zadador/config.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zadador COMPONENT development)

if(DEFINED ZADADOR_DSP_DIR AND TARGET zadador_board_images)
  install(FILES ${ZADADOR_DSP_DIR}/brelmo.out ${ZADADOR_DSP_DIR}/rurozaz.out
    DESTINATION ${ZADADOR_INSTALL_DSPDIR} COMPONENT emulator)
endif()

# The default registry file, written at install time because the prefix is
# known only then (cmake/install_registry.cmake).
if(NOT WIN32)
  install(CODE "set(zadador_datadir \"${CMAKE_INSTALL_DATADIR}\")
    set(zadador_path_bytes ${zadador_path_bytes})
    set(zadador_programs ${zadador_program0} ${zadador_program1})
    set(zadador_registry_step write)
    include(\"${PROJECT_SOURCE_DIR}/cmake/install_registry.cmake\")" COMPONENT emulator)
endif()

# The Python module, where Debian's python3 finds it for the prefix /usr.
if(NOT WIN32)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/zadador/
    DESTINATION lib/python3/dist-packages/zadador COMPONENT python
    FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
endif()

if(TARGET zadador_cli)
  install(TARGETS zadador_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  # Its manual page, from its --help output.
  include(${CMAKE_CURRENT_LIST_DIR}/ZadadorManual.cmake)
  # The emulated board's transform plans, made once for this machine and
  # kept in the installing user's cache (zadador wisdom). Not into a staging
  # DESTDIR or a package being built, where the program is not in its place.
  install(CODE "
    if(\"\$ENV{DESTDIR}\" STREQUAL \"\" AND NOT CMAKE_INSTALL_PREFIX MATCHES \"/_CPack_Packages/\")
      message(STATUS \"Planning the board's transforms (zadador wisdom)\")
      execute_process(COMMAND \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zadador\" wisdom
                      RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(WARNING \"zadador wisdom failed; plans are made on first use instead\")
      endif()
    endif()" COMPONENT program)
endif()

# CMake package.
install(EXPORT zadadorTargets
  NAMESPACE zadador::
  FILE zadadorTargets.cmake
  DESTINATION ${ZADADOR_INSTALL_CMAKEDIR} COMPONENT development)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/zadadorConfig.cmake.in [=[
# zadador CMake package: target zadador::zadador (the library; the emulated
# driver it loads, when installed, is zadador::vizi32).
#   ZADADOR_REGISTRY_PATH  the value for the registry's "PATH": the folder
#                          holding dsp/ with the board program images
#   ZADADOR_REGISTRY_FILE  the registry file the installed library reads when
#                          ZADADOR_REGISTRY names none
#   ZADADOR_DSP_DIR        the dsp/ folder itself (not a value for "PATH")
@PACKAGE_INIT@
include("${CMAKE_CURRENT_LIST_DIR}/zadadorTargets.cmake")
set_and_check(ZADADOR_INCLUDE_DIR "@PACKAGE_CMAKE_INSTALL_INCLUDEDIR@")
set(ZADADOR_DSP_DIR "@PACKAGE_ZADADOR_INSTALL_DSPDIR@")
get_filename_component(ZADADOR_REGISTRY_PATH "${ZADADOR_DSP_DIR}" DIRECTORY)
if(PACKAGE_PREFIX_DIR STREQUAL "/usr")
  set(ZADADOR_REGISTRY_FILE "/etc/zadador/registry.reg")
else()
  set(ZADADOR_REGISTRY_FILE "${PACKAGE_PREFIX_DIR}/etc/zadador/registry.reg")
endif()
# The calling conventions on 32-bit Windows (zadador/config.h says the same).
set(ZADADOR_X86_CALL "@ZADADOR_X86_CALL@")
set(ZADADOR_X86_DRIVER_CALL "@ZADADOR_X86_DRIVER_CALL@")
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
#   registry_path  the value for the registry's "PATH" (the folder holding dsp/)
#   registry_file  the registry file the installed library reads by default
#   dspdir         the dsp/ folder itself (not a value for "PATH")
# Outside /usr, Libs carries an rpath to libdir so that a program runs
# without LD_LIBRARY_PATH; a /usr install is found by the loader (ldconfig).
file(RELATIVE_PATH zadador_pc_up
  /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" zadador_pc_up "${zadador_pc_up}")
if(ZADADOR_SYSTEM_INSTALL)
  set(zadador_pc_registry_file "/etc/zadador/registry.reg")
  set(zadador_pc_rpath "")
else()
  set(zadador_pc_registry_file "\${prefix}/etc/zadador/registry.reg")
  set(zadador_pc_rpath " -Wl,-rpath,\${libdir}")
endif()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/zadador.pc CONTENT [=[
prefix=${pcfiledir}/@zadador_pc_up@
exec_prefix=${prefix}
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@
registry_path=${prefix}/@CMAKE_INSTALL_DATADIR@/zadador
registry_file=@zadador_pc_registry_file@
dspdir=${prefix}/@ZADADOR_INSTALL_DSPDIR@
# Calling conventions on 32-bit Windows, as in zadador/config.h.
x86_call=@ZADADOR_X86_CALL@
x86_driver_call=@ZADADOR_X86_DRIVER_CALL@

Name: zadador
Description: Fourier transforms and spectral measures on the DSP board
Version: @PROJECT_VERSION@
Libs: -L${libdir} -lzadador@zadador_pc_rpath@
Libs.private: -lvizi32
Cflags: -I${includedir}
]=] @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zadador.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# Debian packages (cmake/ZadadorPackaging.cmake) for a /usr build.
if(NOT WIN32 AND CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  include(${CMAKE_CURRENT_LIST_DIR}/ZadadorPackaging.cmake)
endif()
