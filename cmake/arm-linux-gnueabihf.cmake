# Cross-compiles orbnote for 32-bit ARM (armhf: ARMv7 with hardware floating
# point) with Debian's cross compiler (package g++-arm-linux-gnueabihf);
# programs and tests run under qemu-arm (package qemu-user). See
# cmake/debian-cross.cmake.
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ORBNOTE_CROSS_TRIPLET arm-linux-gnueabihf)
set(ORBNOTE_CROSS_QEMU qemu-arm)
set(ORBNOTE_DEB_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
# GCC's notes that an ABI of 2017 changed how some arguments pass: every
# object here is built by this one compiler.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
