# The calling conventions of 32-bit x86. ZADADOR.dll and VIZI32.dll are built
# once more with both conventions switched (no tests: only the convention
# differs), and the client once more for them. Each client runs against each
# pair of DLLs: against its own every call leaves the stack pointer where its
# convention says, against the other every call with arguments shows the
# mismatch. Included from tests/wine/CMakeLists.txt.
include(ExternalProject)

set(other stdcall)
if(ZADADOR_X86_CALL STREQUAL "stdcall")
  set(other cdecl)
endif()
set(other_driver stdcall)
if(ZADADOR_X86_DRIVER_CALL STREQUAL "stdcall")
  set(other_driver cdecl)
endif()
set(other_dir ${CMAKE_CURRENT_BINARY_DIR}/${other})
ExternalProject_Add(zadador_${other}
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${other_dir}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
             -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
             -DZADADOR_TESTS=OFF -DZADADOR_TOOLS=OFF -DZADADOR_WERROR=${ZADADOR_WERROR}
             -DZADADOR_X86_CALL=${other} -DZADADOR_X86_DRIVER_CALL=${other_driver}
             -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${other_dir}/bin
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${other_dir} --parallel 4
  # The sources are this tree's: the sub-build decides what is out of date.
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${other_dir}/bin/ZADADOR.dll ${other_dir}/bin/VIZI32.dll)

# zadador/config.h as the other build generates it, for the other client.
function(other_config_header dir ZADADOR_X86_CALL ZADADOR_X86_DRIVER_CALL)
  set(ZADADOR_X86_STDCALL 0)
  set(ZADADOR_X86_DRIVER_STDCALL 0)
  if(ZADADOR_X86_CALL STREQUAL "stdcall")
    set(ZADADOR_X86_STDCALL 1)
  endif()
  if(ZADADOR_X86_DRIVER_CALL STREQUAL "stdcall")
    set(ZADADOR_X86_DRIVER_STDCALL 1)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/include/zadador/config.h.in ${dir}/zadador/config.h @ONLY)
endfunction()
other_config_header(${CMAKE_CURRENT_BINARY_DIR}/${other}_include ${other} ${other_driver})

add_executable(zadador_wine_client_${other} client.cpp)
target_include_directories(zadador_wine_client_${other} BEFORE PRIVATE
  ${CMAKE_CURRENT_BINARY_DIR}/${other}_include)
target_include_directories(zadador_wine_client_${other} PRIVATE
  ${PROJECT_SOURCE_DIR}/tests/support ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(zadador_wine_client_${other} PRIVATE zadador_registry_text zadador_export_table)
set_target_properties(zadador_wine_client_${other} PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${other_dir}/bin)
add_dependencies(zadador_wine_client_${other} zadador_${other})

# The PE tables of the other build.
add_test(NAME wine.x86.pe_tables.${other}
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${ZADADOR_MINGW_OBJDUMP} -DNM=${ZADADOR_MINGW_NM}
          -DZADADOR=${other_dir}/bin/ZADADOR.dll -DVIZI32=${other_dir}/bin/VIZI32.dll
          -DZADADOR_EXPORTS=${ZADADOR_EXPORTS_DIR}/zadador_exports.cmake
          -DVIZI32_EXPORTS=${ZADADOR_EXPORTS_DIR}/vizi32_exports.cmake -DFORMAT=pei-i386
          -DZADADOR_IMPORT=${other_dir}/src/libZADADOR.dll.a
          -DVIZI32_IMPORT=${other_dir}/emulator/libVIZI32.dll.a
          -DDECORATED=$<STREQUAL:${other},stdcall>
          -DDRIVER_DECORATED=$<STREQUAL:${other_driver},stdcall>
          -P ${CMAKE_CURRENT_SOURCE_DIR}/check_pe_tables.cmake)

# Wine sees the Linux root as drive Z:.
set(this_dlls Z:$<TARGET_FILE_DIR:zadador>)
set(other_dlls Z:${other_dir}/bin)
set(this_client zadador_wine_client)
set(other_client zadador_wine_client_${other})
set(cases
  "stack.${ZADADOR_X86_CALL}\;${this_client}\;stack"
  "stack.${other}\;${other_client}\;stack"
  "stack_mismatch.${ZADADOR_X86_CALL}_client\;${this_client}\;stack-mismatch\;${other_dlls}"
  "stack_mismatch.${other}_client\;${other_client}\;stack-mismatch\;${this_dlls}"
  "power.${other}\;${other_client}\;power"
  "names.${other}\;${other_client}\;names\;Z:${ZADADOR_EXPORTS_DIR}/zadador.def")
foreach(case IN LISTS cases)
  list(POP_FRONT case name)
  add_test(NAME wine.x86.${name} COMMAND ${case})
endforeach()
list(TRANSFORM cases REPLACE "\;.*" "" OUTPUT_VARIABLE names)
list(TRANSFORM names PREPEND wine.x86.)
set_tests_properties(wine.x86.pe_tables.${other} ${names} PROPERTIES LABELS wine TIMEOUT 120)
