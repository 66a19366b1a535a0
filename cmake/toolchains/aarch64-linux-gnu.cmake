# Cross build for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu:
#   cmake -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
# gives libtofkern.so for aarch64 (baseline armv8-a, Advanced SIMD bodies for
# the _simd names). The test programs are ordinary aarch64 Linux programs;
# ctest runs them through qemu-aarch64 (Debian's qemu-user), which finds the
# target's C library in /usr/aarch64-linux-gnu (libc6-arm64-cross).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TOFKERN_AARCH64_TRIPLET aarch64-linux-gnu CACHE STRING "Target triplet of the aarch64 tools")
set(_triplet ${TOFKERN_AARCH64_TRIPLET})

find_program(CMAKE_C_COMPILER NAMES ${_triplet}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_triplet}-g++ REQUIRED)
find_program(CMAKE_AR NAMES ${_triplet}-gcc-ar ${_triplet}-ar)
find_program(CMAKE_RANLIB NAMES ${_triplet}-gcc-ranlib ${_triplet}-ranlib)
find_program(CMAKE_OBJDUMP NAMES ${_triplet}-objdump)
find_program(CMAKE_NM NAMES ${_triplet}-nm)

set(CMAKE_FIND_ROOT_PATH /usr/${_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TOFKERN_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(TOFKERN_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TOFKERN_QEMU_AARCH64} -L /usr/${_triplet})
endif()

# GCC contracts a*b+c into a fused multiply-add by default on aarch64: results
# are specified to the bit, in the programs that check them too.
set(CMAKE_C_FLAGS_INIT "-ffp-contract=off")
set(CMAKE_CXX_FLAGS_INIT "-ffp-contract=off")
