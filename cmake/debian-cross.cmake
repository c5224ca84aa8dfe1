# Shared by the Linux cross toolchain files (cmake/<triplet>.cmake): Debian's
# cross compiler g++-<triplet> (package g++-<triplet>, its C library in
# /usr/<triplet>), and qemu-user (package qemu-user) as the emulator that
# runs the programs and tests built here, when it is installed. The including
# file sets ORBNOTE_CROSS_TRIPLET, ORBNOTE_CROSS_QEMU and
# ORBNOTE_DEB_ARCHITECTURE (Debian's name for the machine) first.
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_CXX_COMPILER NAMES ${ORBNOTE_CROSS_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${ORBNOTE_CROSS_TRIPLET}-gcc)

set(ORBNOTE_CROSS_SYSROOT /usr/${ORBNOTE_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${ORBNOTE_CROSS_SYSROOT})
set(CMAKE_LIBRARY_ARCHITECTURE ${ORBNOTE_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu's -L: the target's dynamic loader and libraries come from the sysroot.
find_program(ORBNOTE_QEMU_PROGRAM NAMES ${ORBNOTE_CROSS_QEMU})
if(ORBNOTE_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORBNOTE_QEMU_PROGRAM} -L ${ORBNOTE_CROSS_SYSROOT})
endif()
