# Installing and packaging: `cmake --install` puts both programs in bin/,
# their manual pages and the board files' page (gzip -9n) in
# share/man/man1/ and share/man/man5/, the copyright file and the Debian
# changelog in share/doc/orbnote/ and the script that makes a first
# SATEL.DAT in share/doc/orbnote/examples/; `cpack -G DEB` makes the Debian
# package of them. On Windows, `cpack -G ZIP` packs the programs, LICENSE,
# the script and the manual as HTML, made at build time from the same
# manual page sources. The checks of the manual pages and of the installed package
# run with the tests when their tools are here.
include(GNUInstallDirs)
# Each page as man/NAME.SECTION.
set(ORBNOTE_MAN_PAGES orbnote.1 orbnote-db.1 orbnote-files.5)
set(ORBNOTE_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/orbnote)

if(WIN32)
  # The manual for a Windows user: one HTML page per program, from mandoc or
  # else groff. Without either, the archive goes without it.
  find_program(ORBNOTE_MANDOC mandoc)
  find_program(ORBNOTE_GROFF_HTML groff)
  set(ORBNOTE_HTML_PAGES)
  foreach(page_file IN LISTS ORBNOTE_MAN_PAGES)
    get_filename_component(page ${page_file} NAME_WE)
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/man/${page_file})
    set(html ${CMAKE_BINARY_DIR}/manual/${page}.html)
    if(ORBNOTE_MANDOC)
      set(formatter "${ORBNOTE_MANDOC}" -T html)
    elseif(ORBNOTE_GROFF_HTML)
      set(formatter "${ORBNOTE_GROFF_HTML}" -man -T html)
    else()
      break()
    endif()
    add_custom_command(OUTPUT ${html}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/manual
                       COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/cmake/to-file.sh ${html} ${formatter}
                               ${source}
                       DEPENDS ${source}
                       COMMENT "Formatting the manual page ${page_file} as HTML")
    list(APPEND ORBNOTE_HTML_PAGES ${html})
  endforeach()
  if(ORBNOTE_HTML_PAGES)
    add_custom_target(orbnote_manual ALL DEPENDS ${ORBNOTE_HTML_PAGES})
    install(FILES ${ORBNOTE_HTML_PAGES} DESTINATION manual)
  else()
    message(STATUS "Neither mandoc nor groff found: the Windows archive has no HTML manual")
  endif()
  install(FILES LICENSE DESTINATION .)
  install(FILES examples/make-satel-dat.py DESTINATION examples)
else()
  # Compressed as Debian wants them: gzip -9, no name and no time stored, so
  # the same sources give the same bytes.
  find_program(ORBNOTE_GZIP gzip REQUIRED)
  set(ORBNOTE_GZIPPED)
  foreach(source IN ITEMS man/orbnote.1 man/orbnote-db.1 man/orbnote-files.5
                          packaging/changelog.Debian)
    get_filename_component(name ${source} NAME)
    set(output ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
    add_custom_command(OUTPUT ${output}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
                       COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/cmake/to-file.sh ${output} ${ORBNOTE_GZIP}
                               -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/${source}
                       DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source}
                       COMMENT "Compressing ${name}")
    list(APPEND ORBNOTE_GZIPPED ${output})
  endforeach()
  add_custom_target(orbnote_compressed_docs ALL DEPENDS ${ORBNOTE_GZIPPED})
  install(FILES ${CMAKE_BINARY_DIR}/packaging/orbnote.1.gz ${CMAKE_BINARY_DIR}/packaging/orbnote-db.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/orbnote-files.5.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
  install(FILES examples/make-satel-dat.py DESTINATION ${ORBNOTE_DOC_DIR}/examples)
  install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
          DESTINATION ${ORBNOTE_DOC_DIR})
  install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME orbnote)
endif()
set(CPACK_PACKAGE_NAME orbnote)
set(CPACK_PACKAGE_VENDOR "orbnote developers")
set(CPACK_PACKAGE_CONTACT "orbnote developers <dev@orbnote.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file satellite bulletins into a packet BBS satellite library")
set(CPACK_PACKAGE_DESCRIPTION
    "orbnote reads a satellite bulletin and files it into a packet-radio bulletin\n"
    "board's satellite library: it appends each satellite's documentation block,\n"
    "dated, to that satellite's document file, and writes the bulletin's beacon\n"
    "frequencies into the board's satellite database SATEL.DAT, keeping the\n"
    "previous database as SATEL.BAK.\n"
    "orbnote-db, its read-only companion, lists, shows, compares and checks the\n"
    "database, and previews what a bulletin would do, without changing a byte.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "orbnote developers <dev@orbnote.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The C and C++ runtime libraries the program links with, with the versions
# the build machine has; without dpkg-shlibdeps (package dpkg-dev), the
# libraries unversioned. A binary with the C++ runtime linked in
# (cmake/static-runtime.cmake) needs the C library only.
# A cross build's package says its machine (ORBNOTE_DEB_ARCHITECTURE, from
# the toolchain file) and takes its Depends from the programs' own symbol
# versions when cpack runs (cmake/deb-depends.cmake).
find_program(ORBNOTE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(CMAKE_CROSSCOMPILING AND NOT WIN32)
  if(NOT ORBNOTE_DEB_ARCHITECTURE)
    message(WARNING "The toolchain file names no Debian architecture (ORBNOTE_DEB_ARCHITECTURE)")
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ORBNOTE_DEB_ARCHITECTURE})
  find_program(ORBNOTE_READELF NAMES ${CMAKE_READELF} readelf REQUIRED)
  set(CPACK_ORBNOTE_READELF ${ORBNOTE_READELF})
  set(CPACK_ORBNOTE_DEB_BINARIES ${CMAKE_BINARY_DIR}/orbnote ${CMAKE_BINARY_DIR}/orbnote-db)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/cmake/deb-depends.cmake)
elseif(ORBNOTE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(ORBNOTE_RUNTIME_LINKED_IN)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()
include(CPack)

if(ORBNOTE_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  find_program(ORBNOTE_GROFF groff)
  if(ORBNOTE_GROFF)
    foreach(page_file IN LISTS ORBNOTE_MAN_PAGES)
      get_filename_component(page ${page_file} NAME_WE)
      add_test(NAME man_page_lint_${page}
               COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/man-page-lint.sh
                       ${CMAKE_CURRENT_SOURCE_DIR}/man/${page_file})
    endforeach()
  endif()
  # The script the board files' page tells an operator to start a board with
  # still writes the bundled example's SATEL.DAT, byte for byte.
  find_program(ORBNOTE_PYTHON3 python3)
  if(ORBNOTE_PYTHON3)
    add_test(NAME example_database_script
             COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/example-database-test.sh
                     ${ORBNOTE_PYTHON3} ${CMAKE_BINARY_DIR})
  endif()
  # The console's buffering on a terminal, seen through a pseudo-terminal.
  find_program(ORBNOTE_SCRIPT script)
  find_program(ORBNOTE_STRACE strace)
  if(ORBNOTE_SCRIPT AND ORBNOTE_STRACE AND NOT WIN32)
    add_test(NAME console_on_terminal
             COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/terminal-console-test.sh
                     $<TARGET_FILE:orbnote>)
    # LeakSanitizer cannot run under strace.
    set_tests_properties(console_on_terminal PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
  endif()
endif()
if(ORBNOTE_BUILD_TESTS AND NOT WIN32)
  # The package's binary runs under libfaketime, which a sanitized binary
  # does not allow; a cross build's runs under its emulator, with the build
  # machine's libfaketime.
  find_program(ORBNOTE_DPKG_DEB dpkg-deb)
  file(GLOB ORBNOTE_LIBFAKETIME /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/faketime/libfaketime.so.1
       /usr/lib/*/faketime/libfaketime.so.1 /usr/lib/faketime/libfaketime.so.1)
  if(ORBNOTE_LIBFAKETIME)
    list(GET ORBNOTE_LIBFAKETIME 0 ORBNOTE_LIBFAKETIME)
  endif()
  if(ORBNOTE_DPKG_DEB AND ORBNOTE_LIBFAKETIME AND NOT ORBNOTE_SANITIZE)
    set(orbnote_deb_machine)
    if(CMAKE_CROSSCOMPILING)
      set(orbnote_deb_machine ${ORBNOTE_DEB_ARCHITECTURE} ${CMAKE_CROSSCOMPILING_EMULATOR})
    endif()
    add_test(NAME deb_package
             COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/deb-package-test.sh
                     ${CMAKE_CPACK_COMMAND} ${CMAKE_BINARY_DIR} ${orbnote_deb_machine})
    set_tests_properties(deb_package PROPERTIES
                         ENVIRONMENT "ORBNOTE_LIBFAKETIME=${ORBNOTE_LIBFAKETIME}")
  endif()
endif()
