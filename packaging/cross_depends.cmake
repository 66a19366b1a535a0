# The Depends field of libtofkern0 in a cross build, where dpkg-shlibdeps cannot
# ask the target's packages. Included by cpack (CPACK_PROJECT_CONFIG_FILE, the
# file packaging/debian.cmake writes), when the libraries are built:
#   TOFKERN_CROSS_READELF  readelf
#   TOFKERN_CROSS_OBJECTS  the shared libraries of the package
#   TOFKERN_CROSS_GCC      the major version of the compiler that built them
# The C library: the highest GLIBC_2.x version any of them references (as
# dpkg-shlibdeps would derive it from the symbols file); the C++ runtime: the
# compiler's own major version, a safe bound for the GLIBCXX versions of its
# headers; GCC's runtime and OpenMP runtime (the road library).
set(_glibc "")
foreach(_object IN LISTS TOFKERN_CROSS_OBJECTS)
  execute_process(COMMAND ${TOFKERN_CROSS_READELF} -W --dyn-syms ${_object} OUTPUT_VARIABLE _symbols
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "cross_depends: ${TOFKERN_CROSS_READELF} --dyn-syms ${_object} failed")
  endif()
  string(REGEX MATCHALL "@GLIBC_2\\.[0-9]+(\\.[0-9]+)?" _versions "${_symbols}")
  foreach(_v IN LISTS _versions)
    string(REPLACE "@GLIBC_" "" _v "${_v}")
    if(NOT _glibc OR _v VERSION_GREATER _glibc)
      set(_glibc ${_v})
    endif()
  endforeach()
endforeach()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6")
if(_glibc)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6 (>= ${_glibc})")
endif()
string(APPEND CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS ", libgcc-s1, libgomp1, libstdc++6 (>= ${TOFKERN_CROSS_GCC})")
