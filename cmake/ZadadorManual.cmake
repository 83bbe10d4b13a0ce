# The manual page zadador(1), made at build time from the program's own
# --help output (packaging/man/manual_page.py), so that it says what the
# program does; installed with the program. tools.manual_page checks that it
# names every subcommand and option and that man reads it without a warning.
find_program(ZADADOR_MAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(zadador_manual ${PROJECT_BINARY_DIR}/man/zadador.1.gz)
add_custom_command(OUTPUT ${zadador_manual}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
  COMMAND ${ZADADOR_MAN_PYTHON} ${PROJECT_SOURCE_DIR}/packaging/man/manual_page.py
          $<TARGET_FILE:zadador_cli> ${PROJECT_VERSION} ${zadador_manual}
  DEPENDS zadador_cli ${PROJECT_SOURCE_DIR}/packaging/man/manual_page.py
  COMMENT "Manual page zadador(1) from zadador --help"
  VERBATIM)
add_custom_target(zadador_manual ALL DEPENDS ${zadador_manual})
install(FILES ${zadador_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)

if(ZADADOR_TESTS)
  add_test(NAME tools.manual_page
    COMMAND ${ZADADOR_MAN_PYTHON} ${PROJECT_SOURCE_DIR}/packaging/man/manual_page.py
            $<TARGET_FILE:zadador_cli> ${PROJECT_VERSION} --check ${zadador_manual})
  set_tests_properties(tools.manual_page PROPERTIES LABELS tools TIMEOUT 60)
  find_program(ZADADOR_MAN man)
  if(ZADADOR_MAN)
    # As lintian runs it: a warning of groff fails the page.
    add_test(NAME tools.manual_page_renders
      COMMAND sh -c "out=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \"$0\" --warnings -E UTF-8 -l -Tutf8 -Z \"$1\" 2>&1 >/dev/null); [ -z \"$out\" ] || { echo \"$out\"; exit 1; }"
              ${ZADADOR_MAN} ${zadador_manual})
    set_tests_properties(tools.manual_page_renders PROPERTIES LABELS tools TIMEOUT 60)
  endif()
endif()
