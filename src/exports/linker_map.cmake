# The library's dynamic symbol table on ELF systems: a linker map generated
# from the public header at configure time, as the Windows .def file is, so the
# table follows the header by itself.
#
# Every `TOFKERN_API void tofkern_<name>(` declaration becomes one line of the
# map's global list, and everything else stays local (inline functions of the
# standard library would otherwise leak as weak default-visibility symbols).
# The map is anonymous: a named version node would add its own name (an
# absolute symbol) to the table and a version to every name, and the table is
# to hold exactly the header's names. export_table_test checks that it does.
#
# Sets TOFKERN_LINKER_MAP, the generated map, for the link and the checks.

set(_tofkern_map_header ${PROJECT_SOURCE_DIR}/include/tofkern.h)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_tofkern_map_header})
include(${PROJECT_SOURCE_DIR}/cmake/TofkernHeaderNames.cmake)
tofkern_declared_names(${_tofkern_map_header} _tofkern_map_names)

set(_tofkern_map_lines "")
foreach(_name IN LISTS _tofkern_map_names)
  string(APPEND _tofkern_map_lines "    ${_name};\n")
endforeach()

set(TOFKERN_LINKER_MAP ${PROJECT_BINARY_DIR}/tofkern.map)
# file(CONFIGURE) rewrites the file only when its text changes: no relink otherwise.
file(CONFIGURE OUTPUT ${TOFKERN_LINKER_MAP} CONTENT
  "/* Generated from include/tofkern.h at configure time: do not edit. */\n{\n  global:\n${_tofkern_map_lines}  local:\n    *;\n};\n"
  @ONLY)
