# tofkern_cross_runtime_depends(<out var>): the Depends field of libtofkern0
# in a cross build, where dpkg-shlibdeps cannot ask the target's packages.
# The libraries need the C library, the GCC runtime, the C++ runtime of the
# compiler they were built with and GCC's OpenMP runtime (the road library);
# the C library's version is the highest GLIBC_ symbol version the compiler's
# own C library offers, a safe bound for what the objects reference.
function(tofkern_cross_runtime_depends out_var)
  string(REGEX MATCH "^[0-9]+" gcc_major "${CMAKE_CXX_COMPILER_VERSION}")
  set(glibc "")
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libc.so.6 OUTPUT_VARIABLE libc
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(EXISTS "${libc}")
    file(STRINGS "${libc}" versions REGEX "^GLIBC_2\\.[0-9]+$")
    list(SORT versions COMPARE NATURAL)
    list(POP_BACK versions glibc)
    string(REPLACE "GLIBC_" "" glibc "${glibc}")
  endif()
  set(depends "libc6")
  if(glibc)
    set(depends "libc6 (>= ${glibc})")
  endif()
  string(APPEND depends ", libgcc-s1, libgomp1, libstdc++6 (>= ${gcc_major})")
  set(${out_var} "${depends}" PARENT_SCOPE)
endfunction()
