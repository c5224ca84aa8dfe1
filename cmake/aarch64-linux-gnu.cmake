# Cross-compiles orbnote for 64-bit ARM (arm64) with Debian's cross
# compiler (package g++-aarch64-linux-gnu); programs and tests run under
# qemu-aarch64 (package qemu-user). See cmake/debian-cross.cmake.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ORBNOTE_CROSS_TRIPLET aarch64-linux-gnu)
set(ORBNOTE_CROSS_QEMU qemu-aarch64)
set(ORBNOTE_DEB_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
