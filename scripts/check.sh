#!/usr/bin/env bash
# Installs what is missing, builds and runs every test:
#   1. release build: unit, contract and package tests, the quick start
#   2. every (I, Q) pair through both variants of the phase stage
#   3. the suite and that check again at every other x86-64 simd level the machine has
#   4. a build with -march=native in CMAKE_CXX_FLAGS: identical results, per-file instruction sets
#   5. the viewer page in a headless browser, sanitizer builds, fuzzing, the Windows build under
#      Wine, the aarch64 build under qemu (where their scripts exist)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
export TOFKERN_JOBS=${TOFKERN_JOBS:-$jobs}
step() { printf '\n=== %s\n' "$*"; }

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

step "every simd level: suite and phase check (.ci/simd-levels.sh)"
bash .ci/simd-levels.sh --skip-default

step "-march=native build and tests"
cmake --preset native -DTOFKERN_BUILD_TESTS=ON -DTOFKERN_BUILD_TOOLS=ON > /dev/null
cmake --build --preset native -j "$jobs"
.ci/ctest-every.sh --preset native -j "$jobs"

for extra in .ci/viewer.sh .ci/sanitizers.sh .ci/fuzz.sh .ci/windows.sh .ci/arm.sh; do
  if [ -f "$extra" ]; then
    step "$extra"
    bash "$extra"
  fi
done

step "all checks passed"
