cmake_minimum_required(VERSION 3.25)
# Compares the library's dynamic symbol table with the names the public header
# declares: nothing missing, nothing extra, and each second name of a decoder
# at the address of its first name.
if(NOT NM)
  set(NM nm)  # the target's nm in a cross build
endif()
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE nm_out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" nm_lines "${nm_out}")
set(exported "")

foreach(line IN LISTS nm_lines)
  if(line MATCHES "^([0-9a-f]+) ([A-Za-z]) (.+)$")
    set(addr ${CMAKE_MATCH_1})
    set(kind ${CMAKE_MATCH_2})
    set(name ${CMAKE_MATCH_3})
    if(kind STREQUAL "A" AND name MATCHES "^TOFKERN_")
      continue()  # the version node of the symbol map
    endif()
    list(APPEND exported ${name})
    set(addr_${name} ${addr})
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/TofkernHeaderNames.cmake)
tofkern_declared_names(${HEADER} declared)
set(failures "")
tofkern_compare_names(exported declared failures)

foreach(width 16 32)
  set(first tofkern_quill_${width}bits_quads_to_i_and_q_scalar)
  set(second tofkern_sedge_${width}bits_quads_to_i_and_q_scalar)
  if(DEFINED addr_${second} AND NOT addr_${first} STREQUAL addr_${second})
    list(APPEND failures "${second} is not at the address of ${first}")
  endif()
endforeach()

list(LENGTH exported n_exported)
if(failures)
  string(REPLACE ";" "\n  " text "${failures}")
  message(FATAL_ERROR "export table mismatch:\n  ${text}")
endif()
message(STATUS "${n_exported} exported names, all declared in the header")
