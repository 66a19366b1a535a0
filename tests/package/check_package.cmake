cmake_minimum_required(VERSION 3.25)
# The installed tree as a user gets it: `cmake --install` into a scratch prefix,
# which is then moved elsewhere, and used from there with no LD_LIBRARY_PATH:
#   - nothing installed outside the prefix (the install runs under a DESTDIR);
#   - every installed ELF file's RUNPATH is $ORIGIN-relative (no build folder);
#   - the tool starts and reports the header's version;
#   - a C program (core) and a C++ program (road library) built with
#     find_package and with pkg-config run;
#   - `import tofkern` from the prefix's site-packages loads the prefix's library.
# -DBUILD_DIR -DCONSUMER_DIR -DWORK_DIR -DGENERATOR [-DTOOLCHAIN -DC_COMPILER -DCXX_COMPILER -DEMULATOR -DROAD=ON|OFF]
file(REMOVE_RECURSE ${WORK_DIR})
set(installed ${WORK_DIR}/installed)
set(prefix ${WORK_DIR}/moved/prefix)
unset(ENV{LD_LIBRARY_PATH})
unset(ENV{PYTHONPATH})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
endfunction()

# Under a DESTDIR, whatever an install rule writes outside the prefix shows
# (the build's install_manifest.txt is shared with other tests running at once).
set(destdir ${WORK_DIR}/destdir)
run(${CMAKE_COMMAND} -E env DESTDIR=${destdir} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${installed})
file(GLOB_RECURSE written LIST_DIRECTORIES false RELATIVE ${destdir} ${destdir}/*)
set(manifest "")
foreach(f IN LISTS written)
  string(FIND "/${f}" "${installed}/" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "installed outside the prefix ${installed}: /${f}")
  endif()
  list(APPEND manifest "/${f}")
endforeach()
file(MAKE_DIRECTORY ${WORK_DIR}/moved)
file(RENAME ${destdir}${installed} ${prefix})

foreach(f include/tofkern.h lib/pkgconfig/tofkern.pc lib/cmake/tofkern/tofkernConfig.cmake)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(GLOB sonames ${prefix}/lib/libtofkern.so.*)
if(NOT sonames)
  message(FATAL_ERROR "no versioned shared object installed")
endif()

# RUNPATHs: $ORIGIN-relative entries only, so the moved tree finds its own libraries.
find_program(READELF NAMES readelf)
if(READELF)
  string(REPLACE "${installed}/" "${prefix}/" elf_files "${manifest}")
  list(FILTER elf_files INCLUDE REGEX "(/bin/[^/]+|\\.so[.0-9]*)$")
  foreach(f IN LISTS elf_files)
    if(IS_SYMLINK ${f})
      continue()
    endif()
    execute_process(COMMAND ${READELF} -d ${f} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc ERROR_QUIET)
    string(REGEX MATCH "\\((RUNPATH|RPATH)\\)[^\n]*\\[([^]\n]*)\\]" _ "${dynamic}")
    set(value "${CMAKE_MATCH_2}")
    string(REPLACE ":" ";" entries "${value}")
    foreach(entry IN LISTS entries)
      if(NOT entry MATCHES "^\\$ORIGIN(/|$)")
        message(FATAL_ERROR "${f}: RUNPATH '${value}' has an entry not relative to $ORIGIN")
      endif()
    endforeach()
  endforeach()
endif()

# A cross build (aarch64) builds the consumers with the same toolchain and
# runs them under the emulator.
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
if(NOT CXX_COMPILER)
  set(CXX_COMPILER c++)
endif()

# The installed tool starts from the moved prefix (its RUNPATH names ../lib),
# and reports the header's version.
file(STRINGS ${prefix}/include/tofkern.h version_lines REGEX "^#define TOFKERN_VERSION_(MAJOR|MINOR|PATCH) ")
string(REGEX REPLACE "[^;]*MAJOR ([0-9]+);[^;]*MINOR ([0-9]+);[^;]*PATCH ([0-9]+)" "\\1.\\2.\\3" version
       "${version_lines}")
if(EXISTS ${prefix}/bin/tofkern)
  execute_process(COMMAND ${emulator} ${prefix}/bin/tofkern --version RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL version)
    message(FATAL_ERROR "installed tofkern --version: exit ${rc}, '${out}' (expected '${version}')\n${err}")
  endif()
endif()

# find_package(tofkern) and find_package(tofkern_road).
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix}
    ${cross_options})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run(${emulator} ${WORK_DIR}/consumer/consumer)
if(ROAD)
  if(NOT EXISTS ${WORK_DIR}/consumer/consumer_cpp)
    message(FATAL_ERROR "find_package(tofkern_road) did not find the installed road library")
  endif()
  run(${emulator} ${WORK_DIR}/consumer/consumer_cpp)
endif()

# pkg-config: tofkern for the C program, tofkern_road (which requires tofkern) for the C++ one.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
set(pairs "tofkern|${C_COMPILER}|consumer.c")
if(ROAD)
  list(APPEND pairs "tofkern_road|${CXX_COMPILER}|consumer.cpp")
endif()
foreach(pair IN LISTS pairs)
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 module)
  list(GET pair 1 compiler)
  list(GET pair 2 source)
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs ${module} OUTPUT_VARIABLE flags RESULT_VARIABLE rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know ${module}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(${compiler} ${CONSUMER_DIR}/${source} ${flags} -Wl,-rpath,${prefix}/lib -o ${WORK_DIR}/${source}.pc)
  run(${emulator} ${WORK_DIR}/${source}.pc)
endforeach()

# The Python package from the moved prefix, with the interpreter the build took.
file(STRINGS ${BUILD_DIR}/CMakeCache.txt python_line REGEX "^TOFKERN_PYTHON:")
string(REGEX REPLACE "^[^=]*=" "" python "${python_line}")
file(GLOB site_dirs LIST_DIRECTORIES true ${prefix}/lib/python3*/*-packages)
if(python AND NOT TOOLCHAIN)
  if(NOT site_dirs)
    message(FATAL_ERROR "the build has a Python package, but no site-packages folder was installed under ${prefix}/lib")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${site_dirs} ${python} -c
            "import tofkern; print(tofkern.__version__); print(tofkern.kernels.library_path())"
    WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" out "${out}")
  list(GET out 0 py_version)
  list(GET out -1 py_library)
  file(REAL_PATH "${py_library}" py_library)
  file(REAL_PATH "${prefix}" real_prefix)
  string(FIND "${py_library}" "${real_prefix}/" at)
  if(NOT rc EQUAL 0 OR NOT py_version STREQUAL version OR NOT at EQUAL 0)
    message(FATAL_ERROR "import tofkern from ${site_dirs}: exit ${rc}, version '${py_version}' (expected '${version}'), "
                        "library ${py_library} (expected under ${real_prefix})\n${err}")
  endif()
endif()
message(STATUS "installed tree moved and used: tool, C and C++ programs by CMake and pkg-config, Python")
