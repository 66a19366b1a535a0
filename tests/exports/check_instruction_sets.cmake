cmake_minimum_required(VERSION 3.25)
# Disassembles the library's objects and fails on any instruction outside each
# object's set: baseline objects (scalar kernels, export layer) may use SSE2 at
# most; simd objects SSE4.1 at most and never a VEX or EVEX encoding; AVX2
# objects (AVX2_LIST, x86-64 builds) no AVX-512 register, mask or opmask
# instruction; AVX-512 objects (AVX512_LIST) no 14-bit estimates, whose bits
# differ from the 128-bit ones. Neither wide set may use FMA or F16C. With
# -DNO_ALIGNED_WIDE_MOVES=ON (mingw-w64, whose stack is 16-byte aligned only) the
# wide objects may not move a 32- or 64-byte register with an aligned move.
set(beyond_sse42 pcmpgtq pcmpestr pcmpistr crc32 popcnt lzcnt tzcnt "andn$" bextr blsi blsmsk blsr bzhi "mulx$"
  "pdep$" "pext$" rorx sarx shlx shrx movbe adcx adox)
set(beyond_sse2
  # SSE3, SSSE3
  addsubp haddp hsubp lddqu movddup movshdup movsldup pshufb phadd phsub pabs psign palignr pmaddubsw pmulhrsw
  # SSE4.1, SSE4.2
  pblend blendp blendvp pmovsx pmovzx pminsb pminsd pminuw pminud pmaxsb pmaxsd pmaxuw pmaxud pmulld pmuldq
  ptest rounds roundp pcmpeqq pcmpgtq packusdw pextrb pextrd pextrq pinsrb pinsrd pinsrq extractps insertps
  dpps dppd mpsadbw phminposuw movntdqa pcmpestr pcmpistr crc32
  # bit-manipulation extensions; "$" where the name is a prefix of an SSE2
  # instruction (andnps, pextrw)
  ${beyond_sse42})

set(fma_f16c "vfn?m(add|sub)[0-9]" "vfmaddsub" "vfmsubadd" vcvtph2ps vcvtps2ph)
set(beyond_avx2 ${fma_f16c} ${beyond_sse42} "k[a-z]+[bwdq]$")
set(avx512_forbidden ${fma_f16c} ${beyond_sse42} vrcp14 vrsqrt14 vrcp28 vrsqrt28)

# check_objects(<list> <forbidden mnemonics> <what> [wide]): without `wide`,
# every VEX or EVEX instruction is forbidden too; with `avx2`, every AVX-512
# register and mask.
function(check_objects list_file forbidden what)
  set(wide "${ARGV3}")
  file(STRINGS ${list_file} objects)
  list(JOIN forbidden "|" alternatives)
  foreach(obj IN LISTS objects)
    if(obj STREQUAL "")
      continue()
    endif()
    execute_process(COMMAND objdump -d --no-show-raw-insn ${obj} OUTPUT_VARIABLE dis RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "objdump failed on ${obj}")
    endif()
    string(REPLACE "\n" ";" lines "${dis}")
    foreach(line IN LISTS lines)
      # "  offset:\tmnemonic operands"
      if(line MATCHES "^ +[0-9a-f]+:\t([a-z0-9]+)")
        set(m ${CMAKE_MATCH_1})
        if(wide STREQUAL "")
          set(bad FALSE)
          if(m MATCHES "^(${alternatives})" OR line MATCHES "%[yz]mm" OR m MATCHES "^v[a-z]" OR line MATCHES "\\{k[0-7]\\}")
            if(NOT m MATCHES "^(verr|verw)$")
              set(bad TRUE)
            endif()
          endif()
        elseif(wide STREQUAL "avx2")
          set(bad FALSE)
          if(m MATCHES "^(${alternatives})" OR line MATCHES "%zmm" OR line MATCHES "%[xy]mm(1[6-9]|2[0-9]|3[01])"
             OR line MATCHES "%k[0-7]" OR line MATCHES "\\{k[0-7]\\}")
            set(bad TRUE)
          endif()
        else()
          set(bad FALSE)
          if(m MATCHES "^(${alternatives})")
            set(bad TRUE)
          endif()
        endif()
        if(NOT wide STREQUAL "" AND NO_ALIGNED_WIDE_MOVES AND m MATCHES "^vmov(aps|apd|dqa|dqa32|dqa64)$"
           AND line MATCHES "%[yz]mm")
          set(bad TRUE)
        endif()
        if(bad)
          message(SEND_ERROR "${what} object uses '${m}': ${obj}\n  ${line}")
        endif()
      endif()
    endforeach()
  endforeach()
  list(LENGTH objects n)
  message(STATUS "${n} ${what} objects checked")
endfunction()

check_objects(${BASELINE_LIST} "${beyond_sse2}" "baseline")
check_objects(${SIMD_LIST} "${beyond_sse42}" "simd")
if(AVX2_LIST)
  check_objects(${AVX2_LIST} "${beyond_avx2}" "avx2" avx2)
endif()
if(AVX512_LIST)
  check_objects(${AVX512_LIST} "${avx512_forbidden}" "avx512" avx512)
endif()
