#!/usr/bin/env bash
# The whole test suite and the exhaustive phase check once per x86-64 simd
# level this machine has, the level forced with TOFKERN_SIMD. Reuses the
# release build (build/release, or $TOFKERN_RELEASE_BUILD_DIR): nothing is
# rebuilt. Says which levels it ran and which it could not (the processor or
# the operating system lacks them: a clean run capped there reports a lower
# level). A program that crashes or fails under a cap fails the script.
#
#   .ci/simd-levels.sh                 every level
#   .ci/simd-levels.sh --skip-default  not the level the library picks by itself,
#                                      which scripts/check.sh has just run
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TOFKERN_RELEASE_BUILD_DIR:-$root/build/release}
jobs=${TOFKERN_JOBS:-$(nproc)}
status=0
skip_default=0
[ "${1-}" = "--skip-default" ] && skip_default=1

case "$(uname -m)" in
  x86_64 | amd64) ;;
  *)
    echo "simd levels: $(uname -m) has no x86-64 levels; nothing to run"
    exit 0
    ;;
esac
if [ ! -x "$build/tools/phase_exhaustive" ]; then
  echo "simd levels: no release build in $build (run scripts/check.sh or cmake --preset release first)"
  exit 1
fi

# The level the library picks under a cap: its report line, from a run that
# exited cleanly (a crash under a cap fails this script).
. "$root/.ci/simd-level-report.sh"
probe=("$build/tools/phase_exhaustive" --stride 65536 --threads 1)

if ! default=$(simd_level_under "${TOFKERN_SIMD-}" "${probe[@]}"); then
  echo "simd levels: FAILED: the library's own choice of level"
  exit 1
fi
echo "simd levels: the library picks $default by itself here"
ran=()
missing=()
for level in sse4.1 avx2 avx512; do
  if ! got=$(simd_level_under "$level" "${probe[@]}"); then
    echo "simd levels: FAILED: capped at $level"
    status=1
    continue
  fi
  case $(simd_level_verdict "$level" "$got") in
    missing)
      missing+=("$level")
      echo "simd levels: $level not available here (capped at $level, the library runs $got)"
      continue
      ;;
    wrong)
      echo "simd levels: FAILED: capped at $level, the library runs $got"
      status=1
      continue
      ;;
  esac
  if [ "$skip_default" -eq 1 ] && [ "$level" = "$default" ]; then
    echo "simd levels: $level is the default level, run just before"
    ran+=("$level")
    continue
  fi
  printf '\n== simd level %s: test suite\n' "$level"
  start=$(date +%s)
  # The tests no cap can change ($level_free_tests, .ci/simd-level-report.sh)
  # and the packaging tests (label packaging: what is installed and packed)
  # ran in the default run.
  if ! TOFKERN_SIMD=$level "$root/.ci/ctest-every.sh" --test-dir "$build" -j "$jobs" --output-on-failure \
    -E "$level_free_tests" -LE '^packaging$'; then
    echo "simd levels: FAILED: test suite at $level"
    status=1
  fi
  printf '\n== simd level %s: every (I, Q) pair\n' "$level"
  if ! TOFKERN_SIMD=$level "$build/tools/phase_exhaustive"; then
    echo "simd levels: FAILED: exhaustive phase check at $level"
    status=1
  fi
  echo "simd levels: $level took $(($(date +%s) - start)) s"
  ran+=("$level")
done

echo "simd levels: ran ${ran[*]:-none}; not available here: ${missing[*]:-none}"
exit "$status"
