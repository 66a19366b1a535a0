cmake_minimum_required(VERSION 3.25)
# Reads the ELF headers of the shared library and of the tool with readelf:
#   - full RELRO: a GNU_RELRO segment, and BIND_NOW (FLAGS BIND_NOW or
#     FLAGS_1 NOW) so that the relocations are done before it turns read-only;
#   - no text relocations, a stack segment without execute permission;
#   - the library: the version definitions are exactly VERSION_NODES;
#   - the stack protector: a reference to __stack_chk_fail;
#   - the tool with FORTIFY: at least one checked libc function (__*_chk).
# -DREADELF=... -DLIBRARY=... -DVERSION_NODES=a;b [-DTOOL=... -DFORTIFY=ON|OFF]
set(failures "")

function(readelf out_var file)
  execute_process(COMMAND ${READELF} -W ${ARGN} ${file} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${READELF} ${ARGN} ${file} failed: ${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

# check_common(<file> <label>): RELRO, BIND_NOW, no TEXTREL, stack not executable, stack protector.
macro(check_common file label)
  readelf(_dynamic ${file} -d)
  readelf(_segments ${file} -l)
  readelf(_symbols ${file} --dyn-syms)
  if(NOT _segments MATCHES "GNU_RELRO")
    list(APPEND failures "${label}: no GNU_RELRO segment")
  endif()
  if(NOT _dynamic MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" AND NOT _dynamic MATCHES "\\(FLAGS_1\\)[^\n]*NOW")
    list(APPEND failures "${label}: not linked with -z now (no BIND_NOW in FLAGS, no NOW in FLAGS_1)")
  endif()
  if(_dynamic MATCHES "TEXTREL")
    list(APPEND failures "${label}: text relocations")
  endif()
  if(NOT _segments MATCHES "GNU_STACK[^\n]* RW ")
    list(APPEND failures "${label}: the stack segment is not RW (executable stack?)")
  endif()
  if(NOT _symbols MATCHES "UND __stack_chk_fail")
    list(APPEND failures "${label}: no reference to __stack_chk_fail (built without the stack protector)")
  endif()
endmacro()

check_common(${LIBRARY} "library")
readelf(versions ${LIBRARY} -V)
# Version definition section (none for an anonymous map): "Rev: 1  Flags: none  Index: 2  Cnt: 1  Name: <node>"
string(REGEX MATCHALL "Rev: [0-9]+ +Flags: [A-Z a-z]+ +Index: [0-9]+ +Cnt: [0-9]+ +Name: [A-Za-z0-9_.]+" defs "${versions}")
set(defined "")
foreach(d IN LISTS defs)
  string(REGEX MATCH "Flags: ([A-Za-z]+)" _ "${d}")
  set(flags ${CMAKE_MATCH_1})
  string(REGEX MATCH "Name: ([A-Za-z0-9_.]+)" _ "${d}")
  if(NOT flags STREQUAL "BASE")  # the file's own entry (its soname)
    list(APPEND defined ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT defined STREQUAL VERSION_NODES)
  list(APPEND failures "library: version definitions '${defined}', expected '${VERSION_NODES}'")
endif()

if(DEFINED TOOL)
  check_common(${TOOL} "tool")
  if(FORTIFY)
    readelf(tool_symbols ${TOOL} --dyn-syms)
    if(NOT tool_symbols MATCHES "UND __[a-z_]+_chk")
      list(APPEND failures "tool: no checked libc function (__*_chk): built without _FORTIFY_SOURCE")
    endif()
  endif()
endif()

if(failures)
  string(REPLACE ";" "\n  " text "${failures}")
  message(FATAL_ERROR "ELF hardening:\n  ${text}")
endif()
message(STATUS "ELF hardening: full RELRO, stack protector, version nodes ${defined}")
