cmake_minimum_required(VERSION 3.25)
# Reads the PE header of tofkern.dll (objdump -p) and fails unless the DLL
# asks for address-space layout randomisation with 64-bit entropy and for
# non-executable data: DllCharacteristics DYNAMIC_BASE, HIGH_ENTROPY_VA and
# NX_COMPAT, with a base relocation table so that the loader can move it.
#   cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DLIBRARY=tofkern.dll -P check_dll_characteristics.cmake
foreach(var OBJDUMP LIBRARY)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${LIBRARY}")
endif()

# "DllCharacteristics\t00000160" followed by one indented line per flag.
if(NOT dump MATCHES "DllCharacteristics[ \t]+([0-9a-fA-F]+)\n((\t+[A-Z_]+\n)*)")
  message(FATAL_ERROR "no DllCharacteristics in the PE header of ${LIBRARY}")
endif()
set(value ${CMAKE_MATCH_1})
set(flags "${CMAKE_MATCH_2}")
set(failures "")
foreach(flag DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT)
  if(NOT flags MATCHES "\t${flag}\n")
    list(APPEND failures "DllCharacteristics ${value} lacks ${flag}")
  endif()
endforeach()
if(NOT dump MATCHES "PE File Base Relocations")
  list(APPEND failures "no base relocation table: the DLL cannot be moved")
endif()
if(failures)
  string(REPLACE ";" "\n  " text "${failures}")
  message(FATAL_ERROR "${LIBRARY}:\n  ${text}")
endif()
string(REGEX REPLACE "\t+" " " flags "${flags}")
string(REPLACE "\n" "" flags "${flags}")
message(STATUS "DllCharacteristics ${value}:${flags}")
