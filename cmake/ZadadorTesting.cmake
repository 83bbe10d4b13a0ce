# Registration of the GoogleTest programs, one way for every test folder.
#
#   zadador_add_gtest(TARGET name SOURCES file... [LIBS target...]
#                     LABELS label... [TIMEOUT seconds] [PREFIX text]
#                     [SUFFIX text] [ENVIRONMENT VAR=value...])
#
# builds the program and registers each of its tests with CTest, under
# PREFIX + the test's name + SUFFIX, with the labels and a timeout (120 s
# unless given). zadador_discover_gtest(TARGET name ...) takes the same
# registration arguments and registers an existing program once more, as
# the e2e tests do for the board program on its own thread.
include_guard(GLOBAL)
include(GoogleTest)

set(ZADADOR_TEST_TIMEOUT 120 CACHE STRING "Seconds a registered GoogleTest test may run")

function(zadador_discover_gtest)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;TIMEOUT;PREFIX;SUFFIX" "LABELS;ENVIRONMENT")
  if(NOT arg_TARGET OR NOT arg_LABELS)
    message(FATAL_ERROR "zadador_discover_gtest: TARGET and LABELS are required")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zadador_discover_gtest: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT ${ZADADOR_TEST_TIMEOUT})
  endif()
  set(properties LABELS "${arg_LABELS}" TIMEOUT ${arg_TIMEOUT})
  if(arg_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${arg_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${arg_TARGET}
    TEST_PREFIX "${arg_PREFIX}" TEST_SUFFIX "${arg_SUFFIX}"
    NO_PRETTY_VALUES DISCOVERY_TIMEOUT 30
    PROPERTIES ${properties})
endfunction()

function(zadador_add_gtest)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;TIMEOUT;PREFIX;SUFFIX"
                        "SOURCES;LIBS;LABELS;ENVIRONMENT")
  if(NOT arg_TARGET OR NOT arg_SOURCES OR NOT arg_LABELS)
    message(FATAL_ERROR "zadador_add_gtest: TARGET, SOURCES and LABELS are required")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zadador_add_gtest: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${arg_TARGET} ${arg_SOURCES})
  target_link_libraries(${arg_TARGET} PRIVATE ${arg_LIBS})
  set(forwarded LABELS ${arg_LABELS})
  foreach(key TIMEOUT PREFIX SUFFIX)
    if(arg_${key})
      list(APPEND forwarded ${key} "${arg_${key}}")
    endif()
  endforeach()
  if(arg_ENVIRONMENT)
    list(APPEND forwarded ENVIRONMENT ${arg_ENVIRONMENT})
  endif()
  zadador_discover_gtest(TARGET ${arg_TARGET} ${forwarded})
endfunction()
