cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(f include/tofkern.h lib/pkgconfig/tofkern.pc lib/cmake/tofkern/tofkernConfig.cmake)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(GLOB sonames ${prefix}/lib/libtofkern.so.*)
if(NOT sonames)
  message(FATAL_ERROR "no versioned shared object installed")
endif()

# A cross build (aarch64) builds the consumer with the same toolchain and runs
# it under the emulator.
set(cross_options "")
set(emulator "")
if(TOOLCHAIN)
  set(cross_options -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -Dtofkern_DIR=${prefix}/lib/cmake/tofkern)
endif()
if(EMULATOR)
  string(REPLACE "|" ";" emulator "${EMULATOR}")
endif()
if(NOT C_COMPILER)
  set(C_COMPILER cc)
endif()

# The installed tool starts from the prefix without the loader's search path
# knowing it (its RUNPATH names ../lib), and reports the header's version.
if(EXISTS ${prefix}/bin/tofkern)
  execute_process(COMMAND ${emulator} ${prefix}/bin/tofkern --version RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(STRINGS ${prefix}/include/tofkern.h version_lines REGEX "^#define TOFKERN_VERSION_(MAJOR|MINOR|PATCH) ")
  string(REGEX REPLACE "[^;]*MAJOR ([0-9]+);[^;]*MINOR ([0-9]+);[^;]*PATCH ([0-9]+)" "\\1.\\2.\\3" version
         "${version_lines}")
  if(NOT rc EQUAL 0 OR NOT out STREQUAL version)
    message(FATAL_ERROR "installed tofkern --version: exit ${rc}, '${out}' (expected '${version}')\n${err}")
  endif()
endif()

# find_package(tofkern) and the tofkern::tofkern target.
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix}
    ${cross_options})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run(${emulator} ${WORK_DIR}/consumer/consumer)

# pkg-config --cflags --libs tofkern.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs tofkern OUTPUT_VARIABLE flags RESULT_VARIABLE rc
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know tofkern")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${C_COMPILER} ${CONSUMER_DIR}/consumer.c ${flags} -Wl,-rpath,${prefix}/lib -o ${WORK_DIR}/consumer_pc)
run(${emulator} ${WORK_DIR}/consumer_pc)
message(STATUS "installed package found by CMake and by pkg-config")
