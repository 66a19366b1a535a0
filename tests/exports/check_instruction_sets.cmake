cmake_minimum_required(VERSION 3.25)
# Disassembles the library's objects and fails on any instruction outside each
# object's set: baseline objects (scalar kernels, export layer) may use SSE2 at
# most; simd objects SSE4.1 at most and never a VEX or EVEX encoding.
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

function(check_objects list_file forbidden what)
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
        if(m MATCHES "^(${alternatives})" OR line MATCHES "%[yz]mm" OR m MATCHES "^v[a-z]" OR line MATCHES "\\{k[0-7]\\}")
          if(NOT m MATCHES "^(verr|verw)$")
            message(SEND_ERROR "${what} object uses '${m}': ${obj}\n  ${line}")
          endif()
        endif()
      endif()
    endforeach()
  endforeach()
  list(LENGTH objects n)
  message(STATUS "${n} ${what} objects checked")
endfunction()

check_objects(${BASELINE_LIST} "${beyond_sse2}" "baseline")
check_objects(${SIMD_LIST} "${beyond_sse42}" "simd")
