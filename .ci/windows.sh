#!/usr/bin/env bash
# The Windows x86-64 build, cross-compiled with mingw-w64 and run under Wine:
#   1. configure and build tofkern.dll, its import library, the test suite and
#      the host program (build/win64, or $TOFKERN_WIN64_BUILD_DIR);
#   2. check the DLL's export table against the public header, and its
#      characteristics: dynamic base, high-entropy addresses, NX;
#   3. run the test suite under Wine, in a fresh prefix in a temporary folder,
#      then again at every other x86-64 simd level Wine exposes (TOFKERN_SIMD);
#   4. run the host program that loads tofkern.dll by name.
# Prints the GoogleTest counts under Wine (passed, skipped, failed) and the
# skipped tests with their reasons; exits non-zero if any step fails.
# Needs the packages of deps/extra.txt (scripts/install-deps.sh --all).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TOFKERN_WIN64_BUILD_DIR:-$root/build/win64}
jobs=${TOFKERN_JOBS:-6}
toolchain=$root/cmake/toolchains/mingw-w64-x86_64.cmake
wine_run=$root/tests/windows/wine_run.sh
status=0

step() { printf '\n== windows: %s\n' "$*"; }
failed() {
  printf 'windows: FAILED: %s\n' "$*"
  status=1
}

for tool in x86_64-w64-mingw32-g++ x86_64-w64-mingw32-objdump wine cmake ctest; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "windows: $tool not found; install the packages of deps/extra.txt (scripts/install-deps.sh --all)"
    exit 1
  fi
done

# A fresh Wine prefix for this run only; its wineserver goes with it.
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/tofkern-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all
cleanup() {
  WINEPREFIX=$WINEPREFIX wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

step "configure ($build)"
mkdir -p "$build"
if ! cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DTOFKERN_BUILD_BENCHMARKS=OFF -DTOFKERN_BUILD_TOOLS=OFF >"$build/configure.log" 2>&1; then
  cat "$build/configure.log"
  failed "configure"
  exit 1
fi
grep -E "tofkern.def" "$build/configure.log" || true

step "build"
if ! cmake --build "$build" -j "$jobs"; then
  failed "build"
  exit 1
fi
dll=$build/bin/tofkern.dll
ls -l "$dll" "$build"/libtofkern.dll.a

step "export table of tofkern.dll"
if ! cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DLIBRARY="$dll" -DHEADER="$root/include/tofkern.h" \
  -P "$root/tests/windows/check_dll_exports.cmake"; then
  failed "export table"
fi

step "characteristics of tofkern.dll"
if ! cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DLIBRARY="$dll" \
  -P "$root/tests/windows/check_dll_characteristics.cmake"; then
  failed "DLL characteristics"
fi

step "test suite under Wine ($(wine --version 2>/dev/null))"
# Every GoogleTest program writes its results as XML (a Windows path: Wine
# maps the Unix root to drive Z:).
xml_dir=$build/wine-results
rm -rf "$xml_dir"
mkdir -p "$xml_dir"
export GTEST_OUTPUT="xml:Z:$(printf '%s/' "$xml_dir" | tr '/' '\\')"
# The first program sets the prefix up; do it once before the parallel runs,
# and keep one wineserver for all of them (the cleanup ends it).
sh "$wine_run" "$WINEPREFIX" cmd.exe /c exit 0 >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1 || true
# Under Wine, with other lanes loading the machine, a test program has been
# seen not to exit, its output complete (the road's C example, the levels
# test, plain binning), to lose its wineserver before it ran ("wine client
# error: recvmsg: Connection reset by peer") and to end in the middle of a
# death test without a word; each passed when run again. So a test that fails
# or runs past five minutes under Wine runs once more, and fails the run only
# if it fails again (the Linux suites run every test once).
wine_retry=(--timeout 300 --repeat until-pass:2)
if ! "$root/.ci/ctest-every.sh" --test-dir "$build" -j "$jobs" --output-on-failure "${wine_retry[@]}" \
  -E '^load_library_host$'; then
  failed "tests under Wine"
fi
unset GTEST_OUTPUT

# GoogleTest counts over every program that ran: a test case is skipped, or
# failed (it holds a <failure>), or passed.
read -r programs cases skipped failed < <(cat /dev/null "$xml_dir"/*.xml 2>/dev/null | awk '
  /<testsuites / { programs++ }
  /<testcase / { cases++; open = 1; bad = 0; if ($0 ~ /result="skipped"/) { skipped++; open = 0 }
                 else if ($0 ~ /\/>[ \t]*$/) open = 0 }
  open && /<failure / { bad = 1 }
  open && /<\/testcase>/ { failed += bad; open = 0 }
  END { print programs + 0, cases + 0, skipped + 0, failed + 0 }')
echo "windows: GoogleTest under Wine: $programs programs, $cases tests: $((cases - skipped - failed)) passed," \
  "$skipped skipped, $failed failed"
if [ "$skipped" -gt 0 ]; then
  echo "windows: skipped under Wine:"
  for f in "$xml_dir"/*.xml; do
    # <testcase name="..." ... result="skipped" classname="Suite"> <skipped message="reason"/>
    awk '
      /<testcase / { match($0, /name="[^"]*"/); name = substr($0, RSTART + 6, RLENGTH - 7)
                     match($0, /classname="[^"]*"/); suite = substr($0, RSTART + 11, RLENGTH - 12)
                     skipped = ($0 ~ /result="skipped"/) }
      skipped && /<skipped / { match($0, /message="[^"]*"/); reason = substr($0, RSTART + 9, RLENGTH - 10)
                               gsub(/&#x0A;/, " ", reason); gsub(/&quot;/, "\"", reason)
                               gsub(/&apos;/, "\047", reason); gsub(/&lt;/, "<", reason); gsub(/&gt;/, ">", reason)
                               gsub(/&amp;/, "\\&", reason)
                               print "  " suite "." name ": " reason; skipped = 0 }
    ' "$f"
  done
fi

# The suite again at every other simd level Wine lets the processor show
# (the DLL reads XCR0 through Wine as on Windows): the level the DLL picks
# under each cap, from its report line on standard error, in a run of the
# host program that exited cleanly (a crash under a cap is a failure).
. "$root/.ci/simd-level-report.sh"
host_under_wine() { cd "$build/bin" && sh "$wine_run" "$WINEPREFIX" load_library_host.exe tofkern.dll; }
if ! default_level=$(simd_level_under "${TOFKERN_SIMD-}" host_under_wine); then
  failed "the host program under Wine, the level uncapped"
  default_level=""
fi
echo "windows: under Wine the DLL picks ${default_level:-nothing} by itself (the run above)"
wine_levels=("${default_level:-?}")
for level in sse4.1 avx2 avx512; do
  [ "$level" = "$default_level" ] && continue
  if ! got=$(simd_level_under "$level" host_under_wine); then
    failed "the host program under Wine capped at $level"
    continue
  fi
  case $(simd_level_verdict "$level" "$got") in
    missing)
      echo "windows: $level not available under Wine here (the DLL runs $got)"
      continue
      ;;
    wrong)
      failed "capped at $level under Wine, the DLL runs $got"
      continue
      ;;
  esac
  step "test suite under Wine at simd level $level"
  # The tests no cap can change ($level_free_tests, as .ci/simd-levels.sh
  # leaves them out) and the host program's test ran in the default run.
  if ! TOFKERN_SIMD=$level "$root/.ci/ctest-every.sh" --test-dir "$build" -j "$jobs" --output-on-failure \
    "${wine_retry[@]}" -E "^load_library_host\$|${level_free_tests}"; then
    failed "tests under Wine at $level"
  fi
  wine_levels+=("$level")
done
echo "windows: simd levels run under Wine: ${wine_levels[*]}"

step "host program: LoadLibrary, GetProcAddress, one frame"
if ! (cd "$build/bin" && sh "$wine_run" "$WINEPREFIX" load_library_host.exe tofkern.dll); then
  failed "host program"
fi

if [ "$status" -eq 0 ]; then
  echo "windows: passed"
else
  echo "windows: FAILED"
fi
exit "$status"
