# Run by cpack (CPACK_PROJECT_CONFIG_FILE) for a cross build's Debian
# package, where dpkg-shlibdeps cannot help: it knows the build machine's
# libraries only, and would name the cross compiler's copy of the C library.
# The C library (libc6, which also holds libm and the dynamic loader) is
# needed from the newest of its symbol versions (GLIBC_2.x) that the
# programs use; the C++ runtime is needed unversioned, when the programs
# load it. CPACK_ORBNOTE_DEB_BINARIES lists the programs,
# CPACK_ORBNOTE_READELF is the target's readelf.
if(NOT CPACK_GENERATOR STREQUAL "DEB" OR NOT CPACK_ORBNOTE_DEB_BINARIES)
  return()
endif()
set(orbnote_glibc "")
set(orbnote_cxx_runtime OFF)
foreach(binary IN LISTS CPACK_ORBNOTE_DEB_BINARIES)
  execute_process(COMMAND "${CPACK_ORBNOTE_READELF}" --dynamic --version-info --wide "${binary}"
                  OUTPUT_VARIABLE orbnote_elf RESULT_VARIABLE orbnote_result)
  if(NOT orbnote_result EQUAL 0)
    message(FATAL_ERROR "cannot read the dynamic section of ${binary}")
  endif()
  string(REGEX MATCHALL "GLIBC_[0-9]+(\\.[0-9]+)+" orbnote_versions "${orbnote_elf}")
  foreach(version IN LISTS orbnote_versions)
    string(REPLACE "GLIBC_" "" version "${version}")
    if(version VERSION_GREATER orbnote_glibc)
      set(orbnote_glibc "${version}")
    endif()
  endforeach()
  if(orbnote_elf MATCHES "NEEDED[^\n]*libstdc\\+\\+")
    set(orbnote_cxx_runtime ON)
  endif()
endforeach()
if(orbnote_glibc STREQUAL "")
  message(FATAL_ERROR "no C library symbol version in ${CPACK_ORBNOTE_DEB_BINARIES}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${orbnote_glibc})")
if(orbnote_cxx_runtime)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libgcc-s1, libstdc++6")
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
