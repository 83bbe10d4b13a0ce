# GoogleTest for the cross build: there is no Windows build of it to find,
# so it is compiled from the sources that Debian's googletest package puts in
# /usr/src/googletest (ZADADOR_GTEST_SOURCE_DIR to use others), once, with
# the targets the native FindGTest gives.
if(TARGET GTest::gtest)
  set(GTest_FOUND TRUE)
  set(GTEST_FOUND TRUE)
  return()
endif()

set(ZADADOR_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
if(NOT EXISTS ${ZADADOR_GTEST_SOURCE_DIR}/CMakeLists.txt)
  set(GTest_FOUND FALSE)
  set(GTEST_FOUND FALSE)
  if(GTest_FIND_REQUIRED)
    message(FATAL_ERROR "GoogleTest sources not found in ${ZADADOR_GTEST_SOURCE_DIR} "
                        "(install the googletest package)")
  endif()
  return()
endif()

set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${ZADADOR_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(lib gtest gtest_main gmock gmock_main)
  # Third-party code: its warnings are not ours to fix.
  target_compile_options(${lib} PRIVATE -w)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()
set(GTest_FOUND TRUE)
set(GTEST_FOUND TRUE)
