#!/usr/bin/env bash
# The rules of the CI scripts, on stub programs and stub test folders:
#   - simd_level_under (.ci/simd-level-report.sh): a clean report gives its
#     level; a crash, a failure after the report, or a clean exit without one
#     is an error;
#   - .ci/simd-levels.sh over a stub build: a probe that crashes under a cap,
#     or runs above it, fails the script; only a clean report of a lower level
#     is "not available";
#   - .ci/ctest-every.sh: a skipped or disabled test, or a filter that matches
#     no test, fails the run.
#
#   ci_scripts_test.sh REPOSITORY_ROOT
set -uo pipefail
root=$1
# The suite itself runs under a cap at every level (.ci/simd-levels.sh): the
# stubs' caps come from each case alone.
unset TOFKERN_SIMD TOFKERN_SIMD_REPORT
work=$(mktemp -d "${TMPDIR:-/tmp}/tofkern-ci-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# outcome EXPECTED STATUS: true when both are 0 or both are not.
outcome() { { [ "$1" -eq 0 ] && [ "$2" -eq 0 ]; } || { [ "$1" -ne 0 ] && [ "$2" -ne 0 ]; }; }

# A program of the library, played by a stub: STUB_LEVELS holds cap=behaviour
# pairs ("default" for no cap); a behaviour is a level it reports and exits 0
# with, "crash" (a segmentation fault before any output), "late-crash" (the
# report, then a failure), or "silent" (exit 0, no report).
mkdir -p "$work/bin" "$work/build/tools"
cat > "$work/build/tools/phase_exhaustive" <<'STUB'
#!/bin/sh
cap=${TOFKERN_SIMD:-default}
what=
for entry in $STUB_LEVELS; do
  case $entry in "$cap="*) what=${entry#*=} ;; esac
done
report() { [ -n "${TOFKERN_SIMD_REPORT-}" ] && echo "tofkern: simd level $1 (processor and system: x, TOFKERN_SIMD=$cap)" >&2; }
case $what in
  crash) kill -SEGV $$ ;;
  late-crash) report sse4.1; exit 3 ;;
  silent) ;;
  *) report "$what" ;;
esac
exit 0
STUB
chmod +x "$work/build/tools/phase_exhaustive"
stub=$work/build/tools/phase_exhaustive
# The stub build's one test, for the suite run at each level.
echo 'add_test(stub_test "/bin/true")' > "$work/build/CTestTestfile.cmake"
# simd-levels.sh runs on x86-64 only: the stub machine is one, whatever runs this.
printf '#!/bin/sh\necho x86_64\n' > "$work/bin/uname"
chmod +x "$work/bin/uname"

# --- simd_level_under and simd_level_verdict
. "$root/.ci/simd-level-report.sh"
expect_level() {  # STUB_LEVELS CAP EXPECTED ("error" for a failed probe)
  local got
  if got=$(STUB_LEVELS=$1 simd_level_under "$2" "$stub" 2>/dev/null); then :; else got=error; fi
  [ "$got" = "$3" ] || fail "simd_level_under '$2' with '$1': got '$got', expected '$3'"
}
expect_level "default=avx2" "" avx2
expect_level "avx512=avx2" avx512 avx2
expect_level "sse4.1=crash" sse4.1 error
expect_level "avx2=late-crash" avx2 error
expect_level "avx2=silent" avx2 error
for row in "avx2 avx2 run" "avx512 avx2 missing" "avx2 sse4.1 missing" "sse4.1 avx2 wrong" "avx2 avx512 wrong" \
  "avx2 nothing wrong"; do
  set -- $row
  got=$(simd_level_verdict "$1" "$2")
  [ "$got" = "$3" ] || fail "simd_level_verdict $1 $2: got $got, expected $3"
done

# --- .ci/simd-levels.sh over the stub build
levels_script() {  # EXPECTED_STATUS STUB_LEVELS TEXT...: runs the script, checks its status and its lines
  local expected=$1 levels=$2 out status
  shift 2
  out=$(PATH="$work/bin:$PATH" STUB_LEVELS=$levels TOFKERN_RELEASE_BUILD_DIR="$work/build" TOFKERN_JOBS=1 \
    bash "$root/.ci/simd-levels.sh" --skip-default 2>&1)
  status=$?
  if ! outcome "$expected" "$status"; then
    fail "simd-levels.sh with '$levels': status $status"
    printf '%s\n' "$out" | sed 's/^/  | /'
  fi
  for text in "$@"; do
    grep -qF -- "$text" <<<"$out" || fail "simd-levels.sh with '$levels': no line '$text'"
  done
}
levels_script 0 "default=avx2 sse4.1=sse4.1 avx2=avx2 avx512=avx2" \
  "ran sse4.1 avx2; not available here: avx512" "== simd level sse4.1: test suite"
levels_script 1 "default=avx2 sse4.1=crash avx2=avx2 avx512=avx2" \
  "simd levels: FAILED: capped at sse4.1" "avx512 not available here"
levels_script 1 "default=avx2 sse4.1=sse4.1 avx2=avx2 avx512=late-crash" "simd levels: FAILED: capped at avx512"
levels_script 1 "default=avx2 sse4.1=avx2 avx2=avx2 avx512=avx2" \
  "simd levels: FAILED: capped at sse4.1, the library runs avx2"
levels_script 1 "default=crash" "simd levels: FAILED: the library's own choice of level"

# --- .ci/ctest-every.sh
every() {  # EXPECTED_STATUS TESTFILE_LINES ARGUMENT...
  local expected=$1 lines=$2 status
  shift 2
  rm -rf "$work/tests" && mkdir -p "$work/tests"
  printf '%s\n' "$lines" > "$work/tests/CTestTestfile.cmake"
  bash "$root/.ci/ctest-every.sh" --test-dir "$work/tests" "$@" > "$work/every.log" 2>&1
  status=$?
  if ! outcome "$expected" "$status"; then
    fail "ctest-every.sh $* over '$lines': status $status"
    sed 's/^/  | /' "$work/every.log"
  fi
}
passes='add_test(passes "/bin/true")'
every 0 "$passes"
every 0 "$passes" -R '^passes$'
every 1 "$passes" -R '^nothing$'
every 1 "$passes"$'\nadd_test(fails "/bin/false")'
every 1 "$passes"$'\nadd_test(skips "/bin/sh" "-c" "exit 77")\nset_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)'
every 1 "$passes"$'\nadd_test(off "/bin/true")\nset_tests_properties(off PROPERTIES DISABLED TRUE)'

if [ "$failures" -ne 0 ]; then
  echo "ci scripts: $failures failures"
  exit 1
fi
echo "ci scripts: every rule held"
