# Installing and packaging: `cmake --install` puts the program in bin/ and its
# manual page in share/man/man1/; `cpack -G DEB` makes the Debian package of
# both (on Windows, `cpack -G ZIP` an archive). The checks of the manual page
# and of the installed package run with the tests when their tools are here.
include(GNUInstallDirs)
install(FILES man/orbnote.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME orbnote)
set(CPACK_PACKAGE_VENDOR "orbnote developers")
set(CPACK_PACKAGE_CONTACT "orbnote developers <dev@orbnote.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file satellite bulletins into a packet BBS satellite library")
set(CPACK_PACKAGE_DESCRIPTION
    "orbnote reads a satellite bulletin and files it into a packet-radio bulletin\n"
    "board's satellite library: it appends each satellite's documentation block,\n"
    "dated, to that satellite's document file, and writes the bulletin's beacon\n"
    "frequencies into the board's satellite database SATEL.DAT, keeping the\n"
    "previous database as SATEL.BAK.")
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
find_program(ORBNOTE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ORBNOTE_DPKG_SHLIBDEPS)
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
    add_test(NAME man_page_lint
             COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/man-page-lint.sh
                     ${CMAKE_CURRENT_SOURCE_DIR}/man/orbnote.1)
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
  # The package's binary runs under libfaketime, which a sanitized binary
  # does not allow.
  find_program(ORBNOTE_DPKG_DEB dpkg-deb)
  find_file(ORBNOTE_LIBFAKETIME libfaketime.so.1
            PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/faketime /usr/lib/faketime)
  if(ORBNOTE_DPKG_DEB AND ORBNOTE_LIBFAKETIME AND NOT ORBNOTE_SANITIZE)
    add_test(NAME deb_package
             COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/deb-package-test.sh
                     ${CMAKE_CPACK_COMMAND} ${CMAKE_BINARY_DIR})
    set_tests_properties(deb_package PROPERTIES
                         ENVIRONMENT "ORBNOTE_LIBFAKETIME=${ORBNOTE_LIBFAKETIME}")
  endif()
endif()
