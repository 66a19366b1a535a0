# tofkern_package_docs(<component> <package> <debian version>): the files
# Debian wants in /usr/share/doc/<package>/ of every package: copyright (the
# machine-readable form, pointing at the system's copy of the Apache-2.0
# text), changelog.gz (CHANGELOG.md) and changelog.Debian.gz, compressed
# with gzip -9n as policy asks. Installed only when that component alone is
# installed (by CPack), never by a plain `cmake --install`.
set(TOFKERN_PACKAGE_DOCS_DIR ${PROJECT_BINARY_DIR}/packaging)
string(TIMESTAMP _tofkern_package_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP _tofkern_package_year "%Y" UTC)
find_program(TOFKERN_GZIP gzip)

function(tofkern_package_docs component package version)
  set(dir ${TOFKERN_PACKAGE_DOCS_DIR}/${package})
  set(PACKAGE ${package})
  set(VERSION ${version})
  set(MAINTAINER "${TOFKERN_PACKAGE_MAINTAINER}")
  set(DATE "${_tofkern_package_date}")
  set(YEAR "${_tofkern_package_year}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${dir}/copyright @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in ${dir}/changelog.Debian @ONLY)
  set(doc share/doc/${package})
  install(FILES ${dir}/copyright DESTINATION ${doc} COMPONENT ${component} EXCLUDE_FROM_ALL)
  if(NOT TOFKERN_GZIP)
    return()
  endif()
  foreach(pair "${dir}/changelog.Debian|changelog.Debian.gz" "${PROJECT_SOURCE_DIR}/CHANGELOG.md|changelog.gz")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    install(CODE "
      set(_to \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${doc}/${to}\")
      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${doc}\")
      execute_process(COMMAND \"${TOFKERN_GZIP}\" -9n -c \"${from}\" OUTPUT_FILE \"\${_to}\" RESULT_VARIABLE _rc)
      if(NOT _rc EQUAL 0)
        message(FATAL_ERROR \"gzip ${from} failed\")
      endif()
      file(CHMOD \"\${_to}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)"
      COMPONENT ${component} EXCLUDE_FROM_ALL)
  endforeach()
endfunction()

# tofkern_package_manual(<component> <target>): the tool's manual page, made by
# help2man from its --help and --version, for the package only.
function(tofkern_package_manual component target)
  find_program(TOFKERN_HELP2MAN help2man)
  if(NOT TOFKERN_HELP2MAN OR NOT TOFKERN_GZIP OR CMAKE_CROSSCOMPILING)
    return()
  endif()
  set(page ${TOFKERN_PACKAGE_DOCS_DIR}/tofkern.1)
  install(CODE "
    set(_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\")
    file(MAKE_DIRECTORY \"\${_dir}\")
    execute_process(COMMAND \"${TOFKERN_HELP2MAN}\" --no-info --no-discard-stderr
                            \"--name=continuous-wave time-of-flight frames to depth images and point clouds\"
                            --output=${page} \"$<TARGET_FILE:${target}>\" RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR \"help2man $<TARGET_FILE:${target}> failed\")
    endif()
    execute_process(COMMAND \"${TOFKERN_GZIP}\" -9n -c ${page} OUTPUT_FILE \"\${_dir}/tofkern.1.gz\")
    file(CHMOD \"\${_dir}/tofkern.1.gz\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)"
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()
