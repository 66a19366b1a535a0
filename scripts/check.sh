#!/usr/bin/env bash
# Installs what is missing, builds and runs every test:
#   1. release build: unit, contract and package tests, the quick start, every
#      (I, Q) pair through both variants of the phase stage
#   2. then three lanes side by side, each with every core:
#        levels     the docs site (scripts/docs.sh); the suite and the phase
#                   check again at every other x86-64 simd level the machine
#                   has; a build with -march=native in
#                   CMAKE_CXX_FLAGS (identical results, per-file instruction
#                   sets); the viewer page in a headless browser
#        sanitizers the sanitizer builds and their runs
#        foreign    the Windows build under Wine, the aarch64 build under qemu
#      Each lane alone leaves cores idle (configure steps, links, the tails of
#      test runs, emulated programs); side by side they fill each other's gaps.
#      Every line of a lane comes out with the lane's name in front of it, and
#      its whole output stays in build/ci-logs/<lane>.log.
#   3. fuzzing, alone: its targets run for a fixed time each and get the
#      whole machine
# (steps whose scripts exist). Exits non-zero if any step fails, after every
# lane has finished.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
export TOFKERN_JOBS=${TOFKERN_JOBS:-$jobs}
start=$(date +%s)
# Each step's line says when it began, in seconds since the start of the run.
step() { printf '\n=== %s (at %d s)\n' "$*" "$(( $(date +%s) - start ))"; }

step "dependencies"
scripts/install-deps.sh --all

step "release build and tests"
cmake --preset release -DTOFKERN_BUILD_TESTS=ON -DTOFKERN_BUILD_BENCHMARKS=ON -DTOFKERN_BUILD_TOOLS=ON > /dev/null
cmake --build --preset release -j "$jobs"
.ci/ctest-every.sh --preset release -j "$jobs"  # a test that did not run fails

step "quick start"
build/release/tools/tofkern_quickstart

step "phase stage over every (I, Q) pair"
build/release/tools/phase_exhaustive

# The lanes. Each runs its steps one after another and stops at the first that
# fails; the lanes themselves run on regardless.
lane_levels() {
  # The site documents the release build's Python package.
  step "docs site (scripts/docs.sh)"
  scripts/docs.sh
  step "every simd level: suite and phase check (.ci/simd-levels.sh)"
  bash .ci/simd-levels.sh --skip-default
  step "-march=native build and tests"
  # The benchmarks are not run in this build: not built either.
  cmake --preset native -DTOFKERN_BUILD_TESTS=ON -DTOFKERN_BUILD_TOOLS=ON -DTOFKERN_BUILD_BENCHMARKS=OFF > /dev/null
  cmake --build --preset native -j "$TOFKERN_JOBS"
  .ci/ctest-every.sh --preset native -j "$TOFKERN_JOBS"
  run_if_present .ci/viewer.sh
}
lane_sanitizers() {
  run_if_present .ci/sanitizers.sh
}
lane_foreign() {
  run_if_present .ci/windows.sh
  run_if_present .ci/arm.sh
}
run_if_present() {
  if [ -f "$1" ]; then
    step "$1"
    bash "$1"
  fi
}

logs=build/ci-logs
mkdir -p "$logs"
lanes=(levels sanitizers foreign)
# Three lanes share the machine: each builds with about half the cores (a
# build's memory grows with its jobs), at least two.
lane_jobs=$(( TOFKERN_JOBS > 4 ? (TOFKERN_JOBS + 1) / 2 : TOFKERN_JOBS ))
declare -A pids
for lane in "${lanes[@]}"; do
  (
    set -euo pipefail
    export TOFKERN_JOBS=$lane_jobs
    lane_start=$(date +%s)
    # The lane in a subshell of its own, so that its first failing step ends
    # it (a function called as the left of || would run without set -e).
    set +e
    (set -e; "lane_$lane") > >(tee "$logs/$lane.log" | sed -u "s/^/[$lane] /") 2>&1
    status=$?
    set -e
    wait  # the tee and sed of the output
    echo "$status $(( $(date +%s) - lane_start ))" > "$logs/$lane.status"
    exit "$status"
  ) &
  pids[$lane]=$!
done
failed=()
for lane in "${lanes[@]}"; do
  wait "${pids[$lane]}" || failed+=("$lane")
done
step "lanes"
for lane in "${lanes[@]}"; do
  read -r status seconds < "$logs/$lane.status" || { status=?; seconds=?; }
  echo "lane $lane: exit status $status after $seconds s (build/ci-logs/$lane.log)"
done

run_if_present .ci/fuzz.sh

if [ ${#failed[@]} -gt 0 ]; then
  step "FAILED: lanes ${failed[*]} (their logs: build/ci-logs/)"
  exit 1
fi
step "all checks passed ($(( $(date +%s) - start )) s)"
