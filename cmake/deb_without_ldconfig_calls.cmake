# Run by CPack after it has made the Debian packages (CPACK_POST_BUILD_SCRIPTS).
# CPack gives every package with a library under /usr/lib a postinst and a
# postrm that only call ldconfig; the packages' ldconfig trigger
# (packaging/debian/triggers) already does that, and lintian warns of the
# calls (maintscript-calls-ldconfig). Each such package is built again without
# those two scripts; any other maintainer script stays.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -R failed on ${deb}")
  endif()
  set(changed FALSE)
  foreach(script postinst postrm)
    set(file ${tree}/DEBIAN/${script})
    if(EXISTS ${file})
      file(READ ${file} text)
      string(REGEX REPLACE "#![^\n]*\n|set -e|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then|ldconfig|fi|[ \t\n]" "" rest "${text}")
      if(rest STREQUAL "" AND text MATCHES "ldconfig")
        file(REMOVE ${file})
        set(changed TRUE)
      endif()
    endif()
  endforeach()
  if(changed)
    execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b ${tree} ${deb}
                    OUTPUT_QUIET RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "dpkg-deb -b failed for ${deb}")
    endif()
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
