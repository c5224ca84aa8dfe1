# The orbnote and orbnote-db binaries carry their own copy of the C++ runtime
# (libstdc++ and libgcc): they run on a board whose system has another version of them or
# none, and a run maps about 1 MiB less, which keeps a whole run within
# 4 MiB of resident memory (see doc/performance.md). The C library stays
# shared. Sanitizer builds keep the shared runtime the sanitizers expect.
# ORBNOTE_RUNTIME_LINKED_IN tells the packaging whether the binary needs the
# C++ runtime libraries.
option(ORBNOTE_STATIC_RUNTIME "Link the C++ runtime into the orbnote binary" ON)
set(ORBNOTE_RUNTIME_LINKED_IN OFF)
if(ORBNOTE_STATIC_RUNTIME AND NOT ORBNOTE_SANITIZE AND NOT APPLE
   AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_link_options(orbnote PRIVATE -static-libstdc++ -static-libgcc)
  target_link_options(orbnote-db PRIVATE -static-libstdc++ -static-libgcc)
  set(ORBNOTE_RUNTIME_LINKED_IN ON)
endif()
