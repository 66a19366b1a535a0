# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64):
#   cmake -S . -B build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
# gives tofkern.dll with its import library libtofkern.dll.a, from the same
# sources and with the same per-file instruction-set options as the Linux build.
#
# The posix thread flavour of the compiler is taken when it is installed: its
# libstdc++ has std::thread, std::mutex and std::call_once, which the win32
# flavour of GCC 12 lacks. The runtime (libgcc, libstdc++, winpthreads) is
# linked statically, so the DLL and the programs need no DLL beyond the
# system's own and run as they are, under Wine too.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(TOFKERN_MINGW_TRIPLET x86_64-w64-mingw32 CACHE STRING "Target triplet of the mingw-w64 tools")
set(_triplet ${TOFKERN_MINGW_TRIPLET})

find_program(CMAKE_C_COMPILER NAMES ${_triplet}-gcc-posix ${_triplet}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_triplet}-g++-posix ${_triplet}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_triplet}-windres windres REQUIRED)
find_program(CMAKE_AR NAMES ${_triplet}-gcc-ar-posix ${_triplet}-gcc-ar ${_triplet}-ar)
find_program(CMAKE_RANLIB NAMES ${_triplet}-gcc-ranlib-posix ${_triplet}-gcc-ranlib ${_triplet}-ranlib)
find_program(CMAKE_OBJDUMP NAMES ${_triplet}-objdump)
find_program(CMAKE_NM NAMES ${_triplet}-nm)
find_program(CMAKE_DLLTOOL NAMES ${_triplet}-dlltool)

# Libraries and headers come from the target's tree only; programs (cmake,
# wine) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static picks the static archives of the compiler's runtime libraries; the
# Windows system libraries stay import libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Results are specified to the bit everywhere, in the programs that check them too.
set(CMAKE_C_FLAGS_INIT "-ffp-contract=off")
set(CMAKE_CXX_FLAGS_INIT "-ffp-contract=off")
