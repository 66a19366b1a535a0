#!/usr/bin/env bash
# Quick start: installs what is missing, builds the library and its tools, and
# runs the main job on its built-in default.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release -DTOFKERN_BUILD_TESTS=OFF -DTOFKERN_BUILD_BENCHMARKS=OFF > /dev/null
cmake --build --preset release -j "$(nproc)" --target tofkern_cli > /dev/null
exec build/release/tools/tofkern demo "$@"
