# Installs the build into a scratch prefix and builds the road's C example
# against it twice: through find_package(tofkern_road) and through pkg-config.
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
foreach(f include/tofkern_road.h include/tofkern_road.hpp lib/pkgconfig/tofkern_road.pc
          lib/cmake/tofkern_road/tofkern_roadConfig.cmake)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# A cross build (aarch64) builds the consumer with the same toolchain and runs
# it under the emulator.
set(cross_options "")
set(emulator "")
if(TOOLCHAIN)
  set(cross_options -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -Dtofkern_DIR=${prefix}/lib/cmake/tofkern
                    -Dtofkern_road_DIR=${prefix}/lib/cmake/tofkern_road)
endif()
if(EMULATOR)
  string(REPLACE "|" ";" emulator "${EMULATOR}")
endif()
if(NOT C_COMPILER)
  set(C_COMPILER cc)
endif()

run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix}
    -DEXAMPLE=${EXAMPLE} ${cross_options})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run(${emulator} ${WORK_DIR}/consumer/road_consumer)

find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs tofkern_road OUTPUT_VARIABLE flags RESULT_VARIABLE rc
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know tofkern_road")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${C_COMPILER} -std=c99 ${EXAMPLE} ${flags} -Wl,-rpath,${prefix}/lib -o ${WORK_DIR}/road_consumer_pc)
run(${emulator} ${WORK_DIR}/road_consumer_pc)
message(STATUS "installed road package found by CMake and by pkg-config")
