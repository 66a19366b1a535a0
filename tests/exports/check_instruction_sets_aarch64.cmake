cmake_minimum_required(VERSION 3.25)
# aarch64 objects: disassembles every object with the target's objdump and
# fails on an instruction outside baseline armv8-a. Every object: no fused
# multiply-add of any form (results are specified without contraction), no
# SVE, no armv8.x or optional extension (atomics, CRC, crypto, dot products,
# rounding doubling, complex, JavaScript conversion, half-precision
# arithmetic). Baseline objects (scalar kernels, export layer) also use no
# Advanced SIMD vector instruction.
#   cmake -DOBJDUMP=<objdump> -DBASELINE_LIST=<file> -DSIMD_LIST=<file> -P check_instruction_sets_aarch64.cmake
set(fused fmla fmls fmadd fmsub fnmadd fnmsub fmlal fmlsl bfmla bfmlal bfmmla)
set(extensions
  # armv8.1 atomics and rounding doubling multiply-accumulate
  "ldadd" "ldclr" "ldeor" "ldset" "ldsmax" "ldsmin" "ldumax" "ldumin" "swp" "cas" "sqrdmlah" "sqrdmlsh"
  # CRC32, AES, SHA, SM3/SM4, SHA3
  "crc32" "aes" "sha1" "sha256" "sha512" "sm3" "sm4" "eor3" "rax1" "xar" "bcax"
  # dot products, matrix multiply, complex numbers, JavaScript conversion, round to 32/64
  "sdot" "udot" "usdot" "sudot" "smmla" "ummla" "usmmla" "fcadd" "fcmla" "fjcvtzs" "frint32" "frint64"
  # pointer authentication, memory tagging, bfloat16
  "pac" "aut" "irg" "stg" "bfcvt" "bfdot")

function(check_objects list_file what no_vectors)
  file(STRINGS ${list_file} objects)
  list(JOIN fused "|" fused_alternatives)
  list(JOIN extensions "|" extension_alternatives)
  foreach(obj IN LISTS objects)
    if(obj STREQUAL "")
      continue()
    endif()
    execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${obj} OUTPUT_VARIABLE dis RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${OBJDUMP} failed on ${obj}")
    endif()
    string(REPLACE "\n" ";" lines "${dis}")
    foreach(line IN LISTS lines)
      # "  offset:\tmnemonic\toperands"
      if(line MATCHES "^ +[0-9a-f]+:\t([a-z0-9.]+)")
        set(m ${CMAKE_MATCH_1})
        set(bad "")
        if(m MATCHES "^(${fused_alternatives})$")
          set(bad "a fused multiply-add")
        elseif(m MATCHES "^(${extension_alternatives})")
          set(bad "an instruction beyond armv8-a")
        elseif(line MATCHES "[ ,{]z[0-9]+\\.[bhsdq]" OR line MATCHES "[ ,{]p[0-9]+(/[mz]|\\.[bhsd])")
          set(bad "an SVE register")
        elseif(line MATCHES "\t[a-z0-9]+\th[0-9]+, h[0-9]+" AND NOT m MATCHES "^(ldr|str|ldur|stur|fmov|ldp|stp|fcvt)$")
          set(bad "half-precision arithmetic")
        elseif(no_vectors AND line MATCHES "[ ,{]v[0-9]+\\.[0-9]*[bhsd]")
          set(bad "an Advanced SIMD vector instruction")
        endif()
        if(bad)
          message(SEND_ERROR "${what} object uses ${bad} '${m}': ${obj}\n  ${line}")
        endif()
      endif()
    endforeach()
  endforeach()
  list(LENGTH objects n)
  message(STATUS "${n} ${what} objects checked")
endfunction()

check_objects(${BASELINE_LIST} "baseline" TRUE)
check_objects(${SIMD_LIST} "simd" FALSE)
