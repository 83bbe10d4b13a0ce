# Debian packages through CPack (bash scripts/package-deb.sh), one per
# install component:
#   libzadador1       runtime      libzadador.so.1 (Depends: vizi32-driver)
#   libzadador-dev    development  headers, libzadador.so, CMake package, zadador.pc
#   zadador-emulator  emulator     the emulated libvizi32.so, the board program
#                                  images, /etc/zadador/registry.reg (a conffile)
#                                  (Provides: vizi32-driver)
#   zadador           program      /usr/bin/zadador
#   python3-zadador   python       the Python module
# Configured with CMAKE_INSTALL_PREFIX=/usr. The copyright file, changelog
# conffiles list and ldconfig trigger are in packaging/debian/.
set(zadador_deb_dir ${PROJECT_SOURCE_DIR}/packaging/debian)
set(zadador_deb_packages
  runtime libzadador1
  development libzadador-dev
  emulator zadador-emulator
  program zadador
  python python3-zadador)

# Each package's /usr/share/doc/<package>: copyright (the MIT licence, and
# FFTW's GPL where it applies), changelog.gz and README.md; docs/ in zadador
# and libzadador-dev. zadador carries the manual page zadador(1)
# (cmake/ZadadorManual.cmake).
set(zadador_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${zadador_changelog}
  COMMAND gzip -9n -c ${zadador_deb_dir}/changelog > ${zadador_changelog}
  DEPENDS ${zadador_deb_dir}/changelog
  COMMENT "Debian changelog.gz")
add_custom_target(zadador_deb_changelog ALL DEPENDS ${zadador_changelog})
set(zadador_components)
while(zadador_deb_packages)
  list(POP_FRONT zadador_deb_packages component package)
  list(APPEND zadador_components ${component})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  install(FILES ${zadador_deb_dir}/copyright ${zadador_changelog} ${PROJECT_SOURCE_DIR}/README.md
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component}
    EXCLUDE_FROM_ALL)
  # The guides: the program's and the board program's, for the program's
  # users and for developers.
  if(package STREQUAL "zadador" OR package STREQUAL "libzadador-dev")
    install(FILES ${PROJECT_SOURCE_DIR}/docs/cli.md ${PROJECT_SOURCE_DIR}/docs/board-program.md
                  ${PROJECT_SOURCE_DIR}/docs/demo.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}/docs COMPONENT ${component}
      EXCLUDE_FROM_ALL)
  endif()
endwhile()

# The emulator's lintian overrides, each with its reason.
install(FILES ${zadador_deb_dir}/zadador-emulator.lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME zadador-emulator
  COMPONENT emulator EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
# Without CPack's postinst/postrm ldconfig calls: the trigger does that job.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_without_ldconfig_calls.cmake)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${zadador_components})
set(CPACK_PACKAGE_NAME zadador)
set(CPACK_PACKAGE_VENDOR "The ZADADOR developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "ZADADOR developers <zadador@example.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/emulator ${CMAKE_BINARY_DIR}/src)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.invalid/zadador")

set(zadador_version "${PROJECT_VERSION}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "vizi32-driver")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${zadador_deb_dir}/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Fourier transforms and spectral measures on a DSP board
libzadador computes 1-D and 2-D Fourier transforms, power and log-power
spectra, band levels, peak scans and 2-D cross-correlation on a DSP add-in
board through the board's driver library (libvizi32.so, provided by a
vizi32-driver package such as zadador-emulator).")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libzadador1 (= ${zadador_version})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "Fourier transforms on a DSP board - development files
The C header zadador/zadador.h, the libzadador.so link, the CMake package
(find_package(zadador)) and zadador.pc for building programs against
libzadador.")

set(CPACK_DEBIAN_EMULATOR_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_EMULATOR_PACKAGE_PROVIDES "vizi32-driver")
set(CPACK_DEBIAN_EMULATOR_PACKAGE_CONTROL_EXTRA ${zadador_deb_dir}/conffiles ${zadador_deb_dir}/triggers)
set(CPACK_COMPONENT_EMULATOR_DESCRIPTION "Emulated DSP board for libzadador
An emulated driver library (libvizi32.so) whose board program does the real
numerics, the board program images, and the default registry file
/etc/zadador/registry.reg naming them, so that libzadador works on a
machine without the board.")

set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "libzadador1 (= ${zadador_version})")
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION "Spectral analysis of sound files and images on a DSP board
The zadador program: spectra, spectrograms, band levels and peaks of sound
files, the shift between two images, a demonstration of every board
operation, and 'zadador doctor', which checks the set-up step by step.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, python3-numpy, libzadador1 (>= ${zadador_version})")
# The module itself needs numpy alone: zadador.batch needs Dask's distributed
# scheduler, pandas and the program; zadador.scipy_fft needs scipy.
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-distributed, python3-pandas, zadador")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-scipy")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Python module for libzadador
The module zadador: each board operation as a function taking and
returning numpy arrays, checked for dtype, shape and layout.")

include(CPack)
