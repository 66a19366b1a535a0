# Debian packages of the build tree, with CPack (`cpack -G DEB` in the build
# folder, or `cmake --build <build> --target package`):
#   libtofkern0      the two shared libraries (component runtime)
#   libtofkern-dev   headers, link names, CMake and pkg-config files (development)
#   tofkern-tools    the tool and its viewer page (tools)
#   python3-tofkern  the Python package (python)
# for the architecture the tree is built for (amd64, or arm64 with the
# aarch64 cross toolchain; a cross build has no tool or Python package, so
# only the first two). Dependencies on the system's libraries come from
# dpkg-shlibdeps natively; a cross build has no arm64 packages to ask, so its
# runtime list is written out (packaging/cross_depends.cmake works out, when
# cpack runs, the C library version the built objects reference).
# Each package carries /usr/share/doc/<package>/copyright and its changelogs
# (packaging/docs.cmake, installed only for the packages). Descriptions are
# written in lines of at most 76 characters, as CPack passes them on unwrapped.

set(TOFKERN_PACKAGE_MAINTAINER "tofkern maintainers <maintainers@tofkern.invalid>"
    CACHE STRING "Maintainer field of the Debian packages")
set(TOFKERN_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the packages")

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(_deb_arch amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(_deb_arch arm64)
else()
  message(STATUS "Debian packages: no Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}; none configured")
  return()
endif()

set(_deb_version "${PROJECT_VERSION}-${TOFKERN_PACKAGE_RELEASE}")
set(_deb_components runtime development)
if(TARGET tofkern_cli)
  list(APPEND _deb_components tools)
endif()
if(TARGET tofkern_python)
  list(APPEND _deb_components python)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tofkern)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "tofkern")
# The first line of every package's description; the component's text follows.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "time-of-flight depth camera computation (tofkern)")
set(CPACK_PACKAGE_CONTACT "${TOFKERN_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The install rules see prefix /usr (and the staging folder as DESTDIR): the
# Python package then goes where Debian's interpreter looks.
set(CPACK_SET_DESTDIR ON)
set(CPACK_COMPONENTS_ALL ${_deb_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TOFKERN_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${_deb_arch})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOFKERN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Installed programs and libraries without their symbol tables (install(TARGETS)
# strips them; tofkern_install_elf() strips what it copies).
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtofkern0)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
string(JOIN "\n" CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "The flat C library of tofkern (raw continuous-wave time-of-flight sensor"
    "frames to I/Q, phase and confidence, phase corrections, depth images and"
    "point clouds, each function exact to its contract at every SIMD level) and"
    "the road library, the whole road of one frame banded over every core.")
# A shlibs file for the packages built on it, and the loader cache refreshed
# by a trigger (CPack adds its own ldconfig calls as well).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/triggers)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtofkern-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
string(JOIN "\n" CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Development files: the headers of tofkern and of its road library (C, with"
    "thin C++ owners), the unversioned link names, and the CMake"
    "(find_package(tofkern), find_package(tofkern_road)) and pkg-config files.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libtofkern0 (= ${_deb_version})")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME tofkern-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION science)
string(JOIN "\n" CPACK_COMPONENT_TOOLS_DESCRIPTION
    "The tofkern command-line tool: demo (a synthetic scene end to end), process"
    "(raw camera captures to depth images and point clouds) and view (a local"
    "page that shows the results in a browser).")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libtofkern0 (= ${_deb_version})")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-tofkern)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
string(JOIN "\n" CPACK_COMPONENT_PYTHON_DESCRIPTION
    "The tofkern Python 3 package: every function of the library on numpy arrays,"
    "the road of one frame and of several frequencies, camera descriptions and"
    "raw capture files.")
if(TARGET tofkern_python)
  # The extension is built for one interpreter version (its file name says which).
  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)" _py "${TOFKERN_PYTHON_VERSION}")
  math(EXPR _py_next "${CMAKE_MATCH_2} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "libtofkern0 (= ${_deb_version}), python3 (>= ${_py}), python3 (<< ${CMAKE_MATCH_1}.${_py_next}), python3-numpy")
endif()

if(CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps would name the cross toolchain's packages (libc6-arm64-cross).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  string(REGEX MATCH "^[0-9]+" _gcc_major "${CMAKE_CXX_COMPILER_VERSION}")
  set(_objects "$<TARGET_FILE:tofkern>")
  if(TARGET tofkern_road)
    string(APPEND _objects ";$<TARGET_FILE:tofkern_road>")
  endif()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/packaging/cpack_project.cmake CONTENT "
set(TOFKERN_CROSS_READELF \"${CMAKE_READELF}\")
set(TOFKERN_CROSS_OBJECTS \"${_objects}\")
set(TOFKERN_CROSS_GCC ${_gcc_major})
include(\"${CMAKE_CURRENT_LIST_DIR}/cross_depends.cmake\")
")
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/cpack_project.cmake)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # libtofkern.so.0 and libtofkern_road.so.0 of the build tree, for the
  # packages built on them (their package, libtofkern0, is named above).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
endif()

include(${CMAKE_CURRENT_LIST_DIR}/docs.cmake)
foreach(_component IN LISTS _deb_components)
  string(TOUPPER ${_component} _upper)
  tofkern_package_docs(${_component} ${CPACK_DEBIAN_${_upper}_PACKAGE_NAME} "${_deb_version}")
endforeach()

if(TARGET tofkern_cli)
  tofkern_package_manual(tools tofkern_cli)
endif()

include(CPack)

# The packages checked as a user receives them (tests/package/check_debian_packages.sh):
# about 10 s, mostly cpack's own compression and lintian.
find_program(TOFKERN_DPKG_DEB dpkg-deb)
if(TOFKERN_BUILD_TESTS AND TOFKERN_PACKAGE_TESTS AND TOFKERN_DPKG_DEB)
  set(_python_arg "")
  if(TARGET tofkern_python)
    set(_python_arg ${TOFKERN_PYTHON})
  endif()
  add_test(NAME debian_packages_test
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package/check_debian_packages.sh ${PROJECT_BINARY_DIR}
                   ${PROJECT_BINARY_DIR}/tests/package/debian_packages_test ${PROJECT_SOURCE_DIR}/tests/package/consumer
                   ${_deb_arch} "${_python_arg}" "${CMAKE_TOOLCHAIN_FILE}" ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(debian_packages_test PROPERTIES TIMEOUT 300 LABELS packaging)
endif()
