# Hardening of everything the build makes.
#
# ELF (Linux): every shared object, module and program (the libraries, the
# Python extension, the tools, the tests and benchmarks) links with full RELRO
# (-z relro -z now: the relocations are resolved at load time and their table
# is then read-only) and a stack without execute permission, and compiles with
# -fstack-protector-strong; the tools, optimised builds, also get
# _FORTIFY_SOURCE=2. Windows (mingw-w64): the DLL is linked with dynamic
# base, NX compatibility and high-entropy addresses; the stack protector is
# left out there, as it would make the DLL depend on libssp.
# elf_hardening_test and the Windows run check the results in the binaries.

set(TOFKERN_HARDEN_ELF OFF)
set(TOFKERN_HARDEN_FORTIFY OFF)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(TOFKERN_HARDEN_ELF ON)
  # _FORTIFY_SOURCE needs optimisation, and the sanitizers replace the
  # checked functions with their own.
  if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    set(TOFKERN_HARDEN_FORTIFY ON)
  endif()
endif()
set(TOFKERN_STACK_PROTECTOR_GNU_FLAGS "")
if(TOFKERN_HARDEN_ELF)
  set(TOFKERN_STACK_PROTECTOR_GNU_FLAGS -fstack-protector-strong)
  # For every target of every folder added after this file: a target that
  # forgets to ask for hardening is hardened all the same.
  add_compile_options(${TOFKERN_STACK_PROTECTOR_GNU_FLAGS})
  add_link_options("LINKER:-z,relro" "LINKER:-z,now" "LINKER:-z,noexecstack")
endif()

# The shared library: its objects get the stack protector in
# tofkern_define_object_libraries(); this links it.
function(tofkern_harden_library target)
  if(TOFKERN_HARDEN_ELF)
    target_link_options(${target} PRIVATE "LINKER:-z,relro" "LINKER:-z,now")
  elseif(MINGW)
    target_link_options(${target} PRIVATE "LINKER:--dynamicbase" "LINKER:--nxcompat" "LINKER:--high-entropy-va")
  endif()
endfunction()

# A tool (an executable or a library of its code) built on the library.
function(tofkern_harden_tool target)
  if(NOT TOFKERN_HARDEN_ELF)
    return()
  endif()
  target_compile_options(${target} PRIVATE ${TOFKERN_STACK_PROTECTOR_GNU_FLAGS})
  if(TOFKERN_HARDEN_FORTIFY)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
  endif()
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "EXECUTABLE" OR _type STREQUAL "SHARED_LIBRARY")
    target_link_options(${target} PRIVATE "LINKER:-z,relro" "LINKER:-z,now")
  endif()
endfunction()
