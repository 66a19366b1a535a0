#!/usr/bin/env bash
# Quick start: installs what is missing, builds the library, the tool and the Python package,
# and runs the main job on its built-in default. It says what it does, a line per step (the
# build's own lines, one per compiled file, come through too); TOFKERN_JOBS sets the number of
# parallel build jobs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${TOFKERN_JOBS:-$(nproc)}
build=build/release
step() { printf '== demo: %s\n' "$*"; }

step "Debian packages the build needs (scripts/install-deps.sh)"
scripts/install-deps.sh

step "configure $build (its log: $build/demo-configure.log)"
mkdir -p "$build"
if ! cmake --preset release -DTOFKERN_BUILD_TESTS=OFF -DTOFKERN_BUILD_BENCHMARKS=OFF > "$build/demo-configure.log" 2>&1; then
  cat "$build/demo-configure.log"
  exit 1
fi
grep -E '^-- tofkern ' "$build/demo-configure.log" || true

targets=(tofkern_cli)
grep -q '^TOFKERN_PYTHON:' "$build/CMakeCache.txt" && targets+=(tofkern_python)
step "build ${targets[*]} with $jobs jobs"
cmake --build "$build" -j "$jobs" --target "${targets[@]}"
if [[ " ${targets[*]} " == *" tofkern_python "* ]]; then
  step "the Python package is in $build/python: PYTHONPATH=$build/python /usr/bin/python3 -c 'import tofkern'"
else
  step "no Python package: the configure step found no interpreter with numpy and pybind11"
fi

step "tofkern demo $*"
exec "$build/tools/tofkern" demo "$@"
