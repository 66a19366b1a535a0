# Instruction-set rules of the library's sources.
#
# Every source belongs to one of three object libraries:
#   tofkern_exports the export layer (forwarding functions only), baseline x86-64
#   tofkern_scalar  element-by-element kernels, baseline x86-64: they must run on
#                   any x86-64 processor
#   tofkern_simd    128-bit vector kernels: SSE2 up to SSE4.1, never AVX
# and, on x86-64 only, three more (see tofkern_define_x86_level_libraries):
#   tofkern_dispatch the run-time choice of a body per level, baseline x86-64
#   tofkern_avx2    256-bit bodies: AVX2, no FMA, no F16C, no BMI
#   tofkern_avx512  512-bit bodies: AVX-512 F, BW, VL and DQ, no FMA
#
# On aarch64 the same three libraries hold the same export layer and scalar
# kernels, compiled for baseline armv8-a without Advanced SIMD, and the
# Advanced SIMD bodies (*_neon.cpp) of the _simd names in place of the SSE
# files: tofkern_simd_sources() files x86 sources, tofkern_neon_sources() Arm
# ones, and each is ignored on the other architecture.
#
# The options come after CMAKE_CXX_FLAGS on the command line, so a build with
# -march=native in CMAKE_CXX_FLAGS still compiles every file for its own set.
# -march=native expands to explicit -m options, hence the explicit -mno- list.
# Results are specified to the bit: no contraction into FMA, no fast-math.

set(TOFKERN_COMMON_GNU_FLAGS -ffp-contract=off -fno-fast-math)
set(TOFKERN_NO_EXTENSIONS_GNU_FLAGS -mno-avx -mno-fma -mno-f16c -mno-popcnt -mno-lzcnt
    -mno-bmi -mno-bmi2 -mno-movbe -mno-adx -mno-sse4a -mno-fma4 -mno-xop -mno-sse4.2)
set(TOFKERN_BASELINE_GNU_FLAGS -march=x86-64 -mtune=generic ${TOFKERN_NO_EXTENSIONS_GNU_FLAGS} -mno-sse3)
set(TOFKERN_SIMD_GNU_FLAGS -march=x86-64 -mtune=generic ${TOFKERN_NO_EXTENSIONS_GNU_FLAGS} -msse4.1)
# The wide levels switch their set on after the -mno- list, then switch off
# again what it would bring along (FMA above all: no contraction, ever).
set(TOFKERN_WIDE_OFF_GNU_FLAGS -mno-fma -mno-f16c -mno-popcnt -mno-lzcnt -mno-bmi -mno-bmi2 -mno-movbe -mno-adx
    -mno-sse4a -mno-fma4 -mno-xop)
set(TOFKERN_AVX2_GNU_FLAGS -march=x86-64 -mtune=generic ${TOFKERN_NO_EXTENSIONS_GNU_FLAGS} -mavx2
    ${TOFKERN_WIDE_OFF_GNU_FLAGS})
set(TOFKERN_AVX512_GNU_FLAGS -march=x86-64 -mtune=generic ${TOFKERN_NO_EXTENSIONS_GNU_FLAGS} -mavx512f -mavx512bw
    -mavx512vl -mavx512dq ${TOFKERN_WIDE_OFF_GNU_FLAGS})
if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # mingw-w64 keeps the stack 16-byte aligned only, yet GCC spills 32- and
  # 64-byte values with aligned moves: the assembler turns them into unaligned
  # ones, which are as fast on aligned data.
  list(APPEND TOFKERN_AVX2_GNU_FLAGS -Wa,-muse-unaligned-vector-move)
  list(APPEND TOFKERN_AVX512_GNU_FLAGS -Wa,-muse-unaligned-vector-move)
endif()

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(TOFKERN_TARGET_ARCH aarch64)
  # Baseline armv8-a: Advanced SIMD in the simd objects only, no SVE, no
  # armv8.x extensions. -march comes last, so CMAKE_CXX_FLAGS cannot widen it.
  set(TOFKERN_BASELINE_GNU_FLAGS -march=armv8-a+nosimd -mtune=generic)
  set(TOFKERN_SIMD_GNU_FLAGS -march=armv8-a -mtune=generic)
else()
  set(TOFKERN_TARGET_ARCH x86_64)
endif()

# The wide levels (AVX2, AVX-512 and their dispatch) exist on x86-64 only.
if(TOFKERN_TARGET_ARCH STREQUAL "x86_64")
  set(TOFKERN_X86_LEVELS ON)
else()
  set(TOFKERN_X86_LEVELS OFF)
endif()

function(tofkern_define_object_libraries)
  set(kinds exports scalar simd)
  if(TOFKERN_X86_LEVELS)
    list(APPEND kinds dispatch avx2 avx512)
  endif()
  foreach(kind IN LISTS kinds)
    add_library(tofkern_${kind} OBJECT)
    target_include_directories(tofkern_${kind} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
    target_compile_definitions(tofkern_${kind} PRIVATE TOFKERN_BUILDING)
    set_target_properties(tofkern_${kind} PROPERTIES
      C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
      POSITION_INDEPENDENT_CODE ON)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
      target_compile_options(tofkern_${kind} PRIVATE -Wall -Wextra ${TOFKERN_COMMON_GNU_FLAGS})
      if(kind STREQUAL "simd")
        target_compile_options(tofkern_${kind} PRIVATE ${TOFKERN_SIMD_GNU_FLAGS})
      elseif(kind STREQUAL "avx2")
        target_compile_options(tofkern_${kind} PRIVATE ${TOFKERN_AVX2_GNU_FLAGS})
      elseif(kind STREQUAL "avx512")
        # GCC 12's own AVX-512 headers trip its maybe-uninitialized warning.
        target_compile_options(tofkern_${kind} PRIVATE ${TOFKERN_AVX512_GNU_FLAGS}
                               $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
      else()
        target_compile_options(tofkern_${kind} PRIVATE ${TOFKERN_BASELINE_GNU_FLAGS})
      endif()
    elseif(MSVC)
      # MSVC: SSE2 is the x64 baseline; SSE4.1 intrinsics need no switch. /fp:precise
      # keeps the stated order of operations and forbids contraction.
      target_compile_options(tofkern_${kind} PRIVATE /W3 /fp:precise /fp:contract-)
      if(kind STREQUAL "avx2")
        target_compile_options(tofkern_${kind} PRIVATE /arch:AVX2)
      elseif(kind STREQUAL "avx512")
        target_compile_options(tofkern_${kind} PRIVATE /arch:AVX512)
      endif()
    endif()
  endforeach()
endfunction()

# Used from src/<subsystem>/sources.cmake with paths relative to that folder.
function(_tofkern_add kind)
  foreach(_src IN LISTS ARGN)
    target_sources(tofkern_${kind} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/${_src})
  endforeach()
endfunction()
macro(tofkern_export_sources)
  _tofkern_add(exports ${ARGN})
endmacro()
macro(tofkern_scalar_sources)
  _tofkern_add(scalar ${ARGN})
endmacro()
macro(tofkern_simd_sources)
  if(TOFKERN_TARGET_ARCH STREQUAL "x86_64")
    _tofkern_add(simd ${ARGN})
  endif()
endmacro()
macro(tofkern_neon_sources)
  if(TOFKERN_TARGET_ARCH STREQUAL "aarch64")
    _tofkern_add(simd ${ARGN})
  endif()
endmacro()
# The x86-64 levels: nothing is added on other processors, where the simd
# sources of that processor define the _simd functions themselves.
macro(tofkern_dispatch_sources)
  if(TOFKERN_X86_LEVELS)
    _tofkern_add(dispatch ${ARGN})
  endif()
endmacro()
macro(tofkern_avx2_sources)
  if(TOFKERN_X86_LEVELS)
    _tofkern_add(avx2 ${ARGN})
  endif()
endmacro()
macro(tofkern_avx512_sources)
  if(TOFKERN_X86_LEVELS)
    _tofkern_add(avx512 ${ARGN})
  endif()
endmacro()
