cmake_minimum_required(VERSION 3.25)
# Reads the export table of tofkern.dll (objdump -p) and compares it with the
# names the public header declares: nothing missing, nothing extra, no
# decorated or forwarded entries, and each tofkern_sedge_* name at the address
# of its tofkern_quill_* entry point. Also fails when the DLL imports a
# runtime DLL of the compiler (it must load with the system's DLLs alone), or
# does not import DisableThreadLibraryCalls, which its entry routine calls.
#   cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DLIBRARY=tofkern.dll -DHEADER=include/tofkern.h
#         -P check_dll_exports.cmake
foreach(var OBJDUMP LIBRARY HEADER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${dump}")

# Export Address Table:          "[   3] +base[   4] 14c0 Export RVA"
# [Ordinal/Name Pointer] Table:  "[   3] tofkern_..."  (the index is the entry's)
set(exported "")
set(imports "")
set(failures "")
set(section "")
foreach(line IN LISTS lines)
  if(line MATCHES "^Export Address Table")
    set(section address)
  elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(section names)
  elseif(line MATCHES "^[^\t ]" OR line STREQUAL "")
    set(section "")
  endif()
  if(line MATCHES "DLL Name: (.+)$")
    list(APPEND imports "${CMAKE_MATCH_1}")
  endif()
  if(line MATCHES "^\t[0-9a-f]+\t +[0-9]+  DisableThreadLibraryCalls$")
    set(entry_routine_import ON)
  endif()
  if(section STREQUAL "address" AND line MATCHES "^\t\\[ *([0-9]+)\\] \\+base\\[ *[0-9]+\\] +([0-9a-f]+) (.+)$")
    set(entry_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
    if(NOT CMAKE_MATCH_3 STREQUAL "Export RVA")
      list(APPEND failures "entry ${CMAKE_MATCH_1} is not code of the DLL: ${CMAKE_MATCH_3}")
    endif()
  elseif(section STREQUAL "names" AND line MATCHES "^\t\\[ *([0-9]+)\\] (.+)$")
    set(name ${CMAKE_MATCH_2})
    if(name IN_LIST exported)
      list(APPEND failures "exported twice: ${name}")
    endif()
    list(APPEND exported ${name})
    set(index_${name} ${CMAKE_MATCH_1})
  endif()
endforeach()
list(LENGTH exported n_exported)
if(n_exported EQUAL 0)
  message(FATAL_ERROR "no exported names found in ${LIBRARY}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/TofkernHeaderNames.cmake)
tofkern_declared_names(${HEADER} declared)
tofkern_compare_names(exported declared failures)

# Second names: same entry of the address table as the first name.
set(n_aliases 0)
foreach(n IN LISTS exported)
  if(n MATCHES "^tofkern_sedge_(.+)$")
    set(first tofkern_quill_${CMAKE_MATCH_1})
    if(NOT first IN_LIST exported)
      list(APPEND failures "${n} exported without its first name ${first}")
    elseif(NOT "${entry_${index_${n}}}" STREQUAL "${entry_${index_${first}}}")
      list(APPEND failures
           "${n} at ${entry_${index_${n}}}, not at the address of ${first} (${entry_${index_${first}}})")
    else()
      math(EXPR n_aliases "${n_aliases} + 1")
    endif()
  endif()
endforeach()

foreach(dll IN LISTS imports)
  string(TOLOWER "${dll}" lower)
  if(lower MATCHES "^lib(stdc\\+\\+|gcc_s|winpthread|atomic|gomp|ssp)")
    list(APPEND failures "imports the compiler runtime ${dll}: link it statically")
  endif()
endforeach()

if(NOT entry_routine_import)
  list(APPEND failures "no import of DisableThreadLibraryCalls: the entry routine is not the library's own")
endif()

if(failures)
  string(REPLACE ";" "\n  " text "${failures}")
  message(FATAL_ERROR "export table of ${LIBRARY} does not match ${HEADER}:\n  ${text}")
endif()
string(REPLACE ";" ", " import_text "${imports}")
message(STATUS "${n_exported} exported names, all declared in the header; "
               "${n_aliases} second names at their first name's address; imports ${import_text}")
