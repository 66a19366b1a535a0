# tofkern_write_elf_list(<file>): writes, at generate time, the path of every
# shared library, module and program of the build (tests, benchmarks, tools,
# the Python extension; targets left out of `all` are not built, so not
# listed), one a line. elf_hardening_test reads every one of them back.
# Call it at the end of the top-level CMakeLists.txt, once every folder is in.

function(_tofkern_collect_elf_targets dir out_var)
  set(found "")
  get_property(excluded DIRECTORY ${dir} PROPERTY EXCLUDE_FROM_ALL)
  if(NOT excluded)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(skip ${target} EXCLUDE_FROM_ALL)
      if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$" AND NOT skip)
        list(APPEND found ${target})
      endif()
    endforeach()
  endif()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _tofkern_collect_elf_targets(${sub} below)
    list(APPEND found ${below})
  endforeach()
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()

function(tofkern_write_elf_list file)
  _tofkern_collect_elf_targets(${PROJECT_SOURCE_DIR} targets)
  list(TRANSFORM targets REPLACE "(.+)" "$<TARGET_FILE:\\1>")
  list(JOIN targets "\n" content)
  file(GENERATE OUTPUT ${file} CONTENT "${content}\n")
endfunction()
