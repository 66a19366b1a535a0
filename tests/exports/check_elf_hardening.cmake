cmake_minimum_required(VERSION 3.25)
# Reads the ELF headers of every shared object, module and program the build
# makes (the list the top-level CMakeLists.txt writes) with readelf:
#   - full RELRO: a GNU_RELRO segment, and BIND_NOW (FLAGS BIND_NOW or
#     FLAGS_1 NOW) so that the relocations are done before it turns read-only;
#   - no text relocations, a stack segment without execute permission;
#   - the stack protector: a reference to __stack_chk_fail (every object the
#     project builds has functions with local arrays or addresses taken);
#   - RUNPATH/RPATH: every entry absolute or under $ORIGIN. An empty entry (a
#     trailing ':') or a relative one makes the loader search the folder the
#     program was started from, where anyone may have put a library of that name;
#   - the core library: the version definitions are exactly VERSION_NODES;
#   - the tool with FORTIFY: at least one checked libc function (__*_chk).
# -DREADELF=... -DFILES=<list file> -DLIBRARY=... -DVERSION_NODES=a;b [-DTOOL=... -DFORTIFY=ON|OFF]
set(failures "")

function(readelf out_var file)
  execute_process(COMMAND ${READELF} -W ${ARGN} ${file} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${READELF} ${ARGN} ${file} failed: ${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

# check_elf(<file>): every rule but the version nodes and FORTIFY.
macro(check_elf file)
  get_filename_component(_label ${file} NAME)
  readelf(_all ${file} -d -l --dyn-syms)
  if(NOT _all MATCHES "GNU_RELRO")
    list(APPEND failures "${_label}: no GNU_RELRO segment")
  endif()
  if(NOT _all MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" AND NOT _all MATCHES "\\(FLAGS_1\\)[^\n]*NOW")
    list(APPEND failures "${_label}: not linked with -z now (no BIND_NOW in FLAGS, no NOW in FLAGS_1)")
  endif()
  if(_all MATCHES "TEXTREL")
    list(APPEND failures "${_label}: text relocations")
  endif()
  if(NOT _all MATCHES "GNU_STACK[^\n]* RW ")
    list(APPEND failures "${_label}: the stack segment is not RW (executable stack?)")
  endif()
  if(NOT _all MATCHES "UND __stack_chk_fail")
    list(APPEND failures "${_label}: no reference to __stack_chk_fail (built without the stack protector)")
  endif()
  string(REGEX MATCHALL "\\((RUNPATH|RPATH)\\)[^\n]*\\[[^\n]*\\]" _paths "${_all}")
  foreach(_line IN LISTS _paths)
    string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" _value "${_line}")
    # Keep empty entries: ":" becomes ";" only after a sentinel on each side.
    string(REPLACE ":" "|:|" _entries "|${_value}|")
    string(REPLACE ":" ";" _entries "${_entries}")
    foreach(_entry IN LISTS _entries)
      string(REGEX REPLACE "^\\|(.*)\\|$" "\\1" _entry "${_entry}")
      if(_entry STREQUAL "")
        list(APPEND failures "${_label}: empty entry in '${_value}' (the current folder is searched)")
      elseif(NOT _entry MATCHES "^/" AND NOT _entry MATCHES "^\\$(ORIGIN|{ORIGIN})(/|$)")
        list(APPEND failures "${_label}: entry '${_entry}' in '${_value}' is relative to the current folder")
      endif()
    endforeach()
  endforeach()
endmacro()

file(STRINGS ${FILES} files)
list(APPEND files ${LIBRARY})
list(REMOVE_DUPLICATES files)
set(checked 0)
foreach(f IN LISTS files)
  if(NOT EXISTS ${f})
    list(APPEND failures "${f}: listed as built, but absent")
    continue()
  endif()
  check_elf(${f})
  math(EXPR checked "${checked} + 1")
endforeach()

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

if(DEFINED TOOL AND FORTIFY)
  readelf(tool_symbols ${TOOL} --dyn-syms)
  if(NOT tool_symbols MATCHES "UND __[a-z_]+_chk")
    list(APPEND failures "tool: no checked libc function (__*_chk): built without _FORTIFY_SOURCE")
  endif()
endif()

if(failures)
  list(LENGTH failures n)
  string(REPLACE ";" "\n  " text "${failures}")
  message(FATAL_ERROR "ELF hardening: ${n} faults in ${checked} files\n  ${text}")
endif()
message(STATUS "ELF hardening: ${checked} files with full RELRO, BIND_NOW, the stack protector, "
               "a stack without execute and no RUNPATH entry relative to the current folder; version nodes '${defined}'")
