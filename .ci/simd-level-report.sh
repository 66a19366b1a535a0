# Sourced by .ci/simd-levels.sh and .ci/windows.sh: the simd level a program
# of this library runs under a cap, read from the library's report line
# (TOFKERN_SIMD_REPORT=1) and the program's exit status together. A program
# that crashes or fails under a cap is a fault, never a level the machine
# lacks: only a clean report of a lower level means "not available".

# simd_level_under CAP COMMAND [ARGUMENT...]: runs COMMAND (a program or a
# shell function) with TOFKERN_SIMD=CAP (empty: no cap) and prints the level
# it reported. Returns 1, saying why on standard error, when COMMAND exits
# non-zero or exits 0 without a report line.
simd_level_under() {
  local cap=$1
  shift
  local report status level
  report=$(TOFKERN_SIMD=$cap TOFKERN_SIMD_REPORT=1 "$@" 2>&1 >/dev/null)
  status=$?
  level=$(printf '%s\n' "$report" | tr -d '\r' | sed -n 's/^tofkern: simd level \([^ ]*\) .*/\1/p' | head -n 1)
  if [ "$status" -ne 0 ]; then
    echo "capped at '${cap}': $* exited with status $status${level:+ after reporting $level}; its last words:" >&2
    printf '%s\n' "$report" | tail -n 20 | sed 's/^/  /' >&2
    return 1
  fi
  if [ -z "$level" ]; then
    echo "capped at '${cap}': $* exited 0 without a 'tofkern: simd level' line" >&2
    return 1
  fi
  printf '%s\n' "$level"
}

# simd_level_rank LEVEL: 1, 2, 3 for sse4.1, avx2, avx512; 0 for anything else.
simd_level_rank() {
  case "$1" in
    sse4.1) echo 1 ;;
    avx2) echo 2 ;;
    avx512) echo 3 ;;
    *) echo 0 ;;
  esac
}

# simd_level_verdict CAP GOT: "run" when the program ran at the cap, "missing"
# when it ran at a known lower level (the processor or system lacks the cap),
# "wrong" otherwise (a level above the cap, or no known level).
simd_level_verdict() {
  local want got
  want=$(simd_level_rank "$1")
  got=$(simd_level_rank "$2")
  if [ "$got" -eq "$want" ] && [ "$want" -gt 0 ]; then
    echo run
  elif [ "$got" -gt 0 ] && [ "$got" -lt "$want" ]; then
    echo missing
  else
    echo wrong
  fi
}

# Tests whose outcome no cap can change, left out of the reruns at the other
# levels (each ran once in the default run): x86_levels_test calls every
# level's bodies itself, whatever the cap; the others never call a kernel
# that dispatches (the export table, the objects' instruction sets and ELF
# hardening, the include floors, the C header, the guard buffers, the
# documentation's links, reference and checkers, the tool's manual, the
# benchmark report and page, the CI scripts' rules, the viewer's installer
# and server).
level_free_tests='^(x86_levels_test|export_table_test|instruction_set_test|elf_hardening_test|include_floor_test|header_c_test|guard_buffer_test|docs_links|docs_reference_test|docs_checkers_test|tool_manual_test|bench_report_test|docs_bench_page_test|ci_scripts_test|install_viewer_test|view_server_test|view_stream_test)$'
