# tofkern_install_elf(<target> DESTINATION <dir> RUNPATH <runpath> COMPONENT <component>
#                     [RENAME <name>] [EXCLUDE_FROM_ALL])
#
# Installs a program or module built in this tree and sets its RUNPATH in the
# installed copy to <runpath> (an $ORIGIN-relative value, so that a moved
# prefix still works). <dir> is relative to the install prefix; <dir> and
# <runpath> may name install-time variables written as "\${VAR}".
# EXCLUDE_FROM_ALL: only an install of that component installs it.
#
# Why not install(TARGETS): CMake prepares the build-tree copy of an installed
# target for its rewrite at install time by ending its RUNPATH with ':', an
# empty entry, which makes the loader search the folder a program is started
# from. Copying the file and setting the RUNPATH afterwards leaves the
# build-tree RUNPATH as the linker wrote it: the build folders only.
# Shared libraries that other packages import (with install(EXPORT)) link
# with BUILD_WITH_INSTALL_RPATH instead, their RUNPATH being $ORIGIN in both trees.

function(tofkern_install_elf target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "EXCLUDE_FROM_ALL" "DESTINATION;RUNPATH;COMPONENT;RENAME" "")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    set(mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  set(name "$<TARGET_FILE_NAME:${target}>")
  set(rename "")
  set(exclude "")
  if(arg_EXCLUDE_FROM_ALL)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  if(arg_RENAME)
    set(name ${arg_RENAME})
    set(rename RENAME ${arg_RENAME})
  endif()
  install(FILES $<TARGET_FILE:${target}> DESTINATION "${arg_DESTINATION}" ${rename} PERMISSIONS ${mode}
          COMPONENT ${arg_COMPONENT} ${exclude})
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # The in-place edit needs room: the build-tree RUNPATH (absolute build
    # folders) must be at least as long as the installed one. A build folder
    # with a very short path gets its own folder again, spelt longer.
    string(LENGTH "${arg_RUNPATH}" wanted)
    string(LENGTH "${PROJECT_BINARY_DIR}" have)
    if(have LESS wanted)
      set(padded "${PROJECT_BINARY_DIR}")
      while(have LESS wanted)
        string(APPEND padded "/.")
        math(EXPR have "${have} + 2")
      endwhile()
      set_property(TARGET ${target} APPEND PROPERTY BUILD_RPATH "${padded}")
    endif()
    # `cmake --install --strip` (and CPack) strip it, as install(TARGETS) would.
    set(strip "")
    if(CMAKE_STRIP)
      set(strip "
        if(CMAKE_INSTALL_DO_STRIP)
          execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${_file}\" RESULT_VARIABLE _rc)
          if(NOT _rc EQUAL 0)
            message(FATAL_ERROR \"${CMAKE_STRIP} \${_file} failed\")
          endif()
        endif()")
    endif()
    install(CODE "
      set(_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${arg_DESTINATION}/${name}\")
      file(RPATH_SET FILE \"\${_file}\" NEW_RPATH \"${arg_RUNPATH}\")${strip}"
            COMPONENT ${arg_COMPONENT} ${exclude})
  endif()
endfunction()
