# Cross-compiles orbnote for IBM Z (s390x), a big-endian machine, with
# Debian's cross compiler (package g++-s390x-linux-gnu); programs and tests
# run under qemu-s390x (package qemu-user). See cmake/debian-cross.cmake.
#
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ORBNOTE_CROSS_TRIPLET s390x-linux-gnu)
set(ORBNOTE_CROSS_QEMU qemu-s390x)
set(ORBNOTE_DEB_ARCHITECTURE s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
