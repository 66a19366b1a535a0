# The exported names as the public header declares them, one
# `TOFKERN_API void tofkern_<name>(` line each, and the comparison of an
# export table with them. Used at configure time (the Windows .def file) and
# by the export-table checks run with cmake -P.

# tofkern_declared_names(<header> <out-var>): every declared name, in order.
function(tofkern_declared_names header out_var)
  file(READ ${header} text)
  string(REGEX MATCHALL "TOFKERN_API void tofkern_[a-z0-9_]+\\(" decls "${text}")
  set(names "")
  foreach(d IN LISTS decls)
    string(REGEX REPLACE "TOFKERN_API void (tofkern_[a-z0-9_]+)\\(" "\\1" n "${d}")
    if(n IN_LIST names)
      message(FATAL_ERROR "${n} is declared twice in ${header}")
    endif()
    list(APPEND names ${n})
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "no TOFKERN_API declarations found in ${header}")
  endif()
  set(${out_var} "${names}" PARENT_SCOPE)
endfunction()

# tofkern_compare_names(<exported-var> <declared-var> <failures-var>): appends
# a line to the failures list for every name missing on either side.
function(tofkern_compare_names exported_var declared_var failures_var)
  set(failures "${${failures_var}}")
  foreach(n IN LISTS ${declared_var})
    if(NOT n IN_LIST ${exported_var})
      list(APPEND failures "declared but not exported: ${n}")
    endif()
  endforeach()
  foreach(n IN LISTS ${exported_var})
    if(NOT n IN_LIST ${declared_var})
      list(APPEND failures "exported but not declared: ${n}")
    endif()
  endforeach()
  set(${failures_var} "${failures}" PARENT_SCOPE)
endfunction()
