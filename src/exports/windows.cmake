# Windows side of the library: tofkern.dll (no "lib" prefix), a version
# resource, and the export table from a module-definition file generated from
# the public header, so that the table follows the header by itself.
#
# Every `TOFKERN_API void tofkern_<name>(` declaration becomes one undecorated
# export. A `tofkern_sedge_*` name is a second name of the matching
# `tofkern_quill_*` entry point: the .def gives it as `sedge=quill`, so both
# names lead to the same address and the decoder defines the quill functions
# only. Ordinals are left to the linker: the functions are found by name.
#
# Sets, for the checks and the host program under tests/windows:
#   TOFKERN_HEADER_EXPORTS   every declared name, in header order
#   TOFKERN_EXPORT_ALIASES   "second=first" for each second name
#   TOFKERN_DEF_FILE         the generated module-definition file

set(_tofkern_header ${PROJECT_SOURCE_DIR}/include/tofkern.h)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_tofkern_header})

include(${PROJECT_SOURCE_DIR}/cmake/TofkernHeaderNames.cmake)
tofkern_declared_names(${_tofkern_header} TOFKERN_HEADER_EXPORTS)

set(TOFKERN_EXPORT_ALIASES "")
set(_def_lines "")
foreach(_name IN LISTS TOFKERN_HEADER_EXPORTS)
  if(_name MATCHES "^tofkern_sedge_(.+)$")
    set(_first tofkern_quill_${CMAKE_MATCH_1})
    if(NOT _first IN_LIST TOFKERN_HEADER_EXPORTS)
      message(FATAL_ERROR "${_name} is a second name of ${_first}, which the header does not declare")
    endif()
    list(APPEND TOFKERN_EXPORT_ALIASES "${_name}=${_first}")
    string(APPEND _def_lines "  ${_name}=${_first}\n")
  else()
    string(APPEND _def_lines "  ${_name}\n")
  endif()
endforeach()

set(TOFKERN_DEF_FILE ${PROJECT_BINARY_DIR}/tofkern.def)
# file(CONFIGURE) rewrites the file only when its text changes: no relink otherwise.
file(CONFIGURE OUTPUT ${TOFKERN_DEF_FILE} CONTENT
  "; Generated from include/tofkern.h at configure time: do not edit.\nLIBRARY \"tofkern.dll\"\nEXPORTS\n${_def_lines}"
  @ONLY)
list(LENGTH TOFKERN_HEADER_EXPORTS _n_names)
list(LENGTH TOFKERN_EXPORT_ALIASES _n_aliases)
message(STATUS "tofkern.def: ${_n_names} exported names, ${_n_aliases} of them second names")

target_sources(tofkern PRIVATE ${TOFKERN_DEF_FILE})
set_target_properties(tofkern PROPERTIES PREFIX "")

# Version resource: what Explorer and the loader's version queries show.
enable_language(RC)
set(_rc_version "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/tofkern_version.rc CONTENT [[
#include <winver.h>

VS_VERSION_INFO VERSIONINFO
 FILEVERSION @_rc_version@
 PRODUCTVERSION @_rc_version@
 FILEFLAGSMASK VS_FFI_FILEFLAGSMASK
 FILEFLAGS 0
 FILEOS VOS_NT_WINDOWS32
 FILETYPE VFT_DLL
 FILESUBTYPE VFT2_UNKNOWN
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "FileDescription", "@PROJECT_DESCRIPTION@"
      VALUE "FileVersion", "@PROJECT_VERSION@"
      VALUE "InternalName", "tofkern"
      VALUE "OriginalFilename", "tofkern.dll"
      VALUE "ProductName", "tofkern"
      VALUE "ProductVersion", "@PROJECT_VERSION@"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
]] @ONLY)
target_sources(tofkern PRIVATE ${PROJECT_BINARY_DIR}/tofkern_version.rc)
