# GoogleTest for the tests. A native build takes the system's installed
# library; a cross build compiles it from Debian's source package (googletest,
# /usr/src/googletest), since no library is packaged for the target. Either
# way the targets are GTest::gtest and GTest::gtest_main, and
# ORBNOTE_GOOGLETEST_FOUND says whether there are any. Where there is no
# GoogleTest, configuring prints one line naming the package that brings it
# and goes on without the tests; ORBNOTE_GOOGLETEST_MISSING holds what the
# test command says then.
set(ORBNOTE_GOOGLETEST_FOUND OFF)
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest QUIET)
  if(GTest_FOUND)
    set(ORBNOTE_GOOGLETEST_FOUND ON)
  else()
    set(ORBNOTE_GOOGLETEST_MISSING
        "The tests need GoogleTest: install it (Debian: apt-get install libgtest-dev), then run the test command again")
    message("GoogleTest not found: building the programs without the tests (Debian: apt-get install libgtest-dev)")
  endif()
  return()
endif()

set(ORBNOTE_GOOGLETEST_SOURCE_DIR /usr/src/googletest
    CACHE PATH "GoogleTest sources, compiled for the target of a cross build")
if(NOT EXISTS ${ORBNOTE_GOOGLETEST_SOURCE_DIR}/googletest/CMakeLists.txt)
  set(ORBNOTE_GOOGLETEST_MISSING
      "The tests need GoogleTest's sources in ${ORBNOTE_GOOGLETEST_SOURCE_DIR}: install them (Debian: apt-get install googletest) or set ORBNOTE_GOOGLETEST_SOURCE_DIR, then run the test command again")
  message("No GoogleTest sources in ${ORBNOTE_GOOGLETEST_SOURCE_DIR}: building the programs without the tests (Debian: apt-get install googletest, or set ORBNOTE_GOOGLETEST_SOURCE_DIR)")
  return()
endif()
set(ORBNOTE_GOOGLETEST_FOUND ON)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# GoogleTest is not held to orbnote's warning flags.
get_directory_property(orbnote_compile_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
add_subdirectory(${ORBNOTE_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${orbnote_compile_options}")
add_library(GTest::gtest ALIAS gtest)
add_library(GTest::gtest_main ALIAS gtest_main)
