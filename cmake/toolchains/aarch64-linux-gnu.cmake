# Cross-building for 64-bit Arm Linux with Debian's cross compiler and the
# target's libraries from Debian's arm64 packages (multiarch), for the tests
# that scripts/test-arm64 runs under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# The multiarch root (/lib/aarch64-linux-gnu) is the programs' own: run
# without -L, since the cross toolchain's /usr/aarch64-linux-gnu holds a
# loader that does not match that C library (threads then hang at their
# start). A program that the tests start runs through binfmt_misc.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
