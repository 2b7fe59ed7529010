# Cross-building for arm64 on Debian with g++-aarch64-linux-gnu and the arm64 libraries of
# multiarch (libgmp-dev:arm64, libgtest-dev:arm64); the tests run under qemu-user-static.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
# GMP's own static library, so that the programs are linked statically: under bookworm's qemu 7.2
# a dynamically linked arm64 program hangs in its first pthread_create.
set(GMP_INCLUDE_DIR /usr/include/aarch64-linux-gnu CACHE PATH "")
set(GMP_LIBRARY /usr/lib/aarch64-linux-gnu/libgmp.a CACHE FILEPATH "")
set(PHI_STATIC ON CACHE BOOL "")
